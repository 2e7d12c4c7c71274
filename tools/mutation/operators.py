"""The mutation operators: each finds places in one C++ source and makes one mutant per place.

A pass over the source masks comments, string and character literals and preprocessor lines
(blanked to spaces, so offsets stay), then regular expressions find the places in the code left.
The kit is formatted with the committed .clang-format, which puts a space on each side of every
binary operator and none inside a template's angle brackets: ` < ` is a comparison,
`static_cast<int32_t>` is not. An author's file formatted otherwise gets fewer places, never a
wrong one that compiles into something else.
"""

import hashlib
import re
from dataclasses import dataclass, field

# Name, one line of what it does; the order the table prints them in.
OPERATORS = [
    ("relational", "a comparison swapped: < and <=, > and >=, == and !="),
    ("arithmetic", "an arithmetic operator swapped: + and -, * and /, += and -="),
    ("logical", "&& and || swapped"),
    ("loop-bound", "a loop bound or a fill count off by one (N to N - 1 and N + 1), a loop from 1"),
    ("call-removed", "a call statement removed: base calls, state reports, sleep requests, fills"),
    ("condition", "an if's condition inverted, or removed (the branch always taken)"),
    ("constant", "a numeric constant changed: an integer n to n + 1, a float f to 2f (0 to 1)"),
    ("offset-dropped", "a buffer offset dropped: p + bufferOffset to p, p[bufferOffset] to p[0]"),
    ("member-static", "a data member made static: one value shared by every instance"),
    ("report-moved", "a state report moved: to the other end of its function's body, or from the "
                     "stretch after the samples it covers into the stretch that writes them"),
]
OPERATOR_NAMES = [name for name, _ in OPERATORS]


@dataclass
class Mutant:
    """One change at one place. `files` maps a path (relative to the tree, or absolute for an
    author's file) to the whole mutated text; the first is the file the change is in."""
    module: str
    operator: str
    path: str
    line: int  # 1-based, in the first file
    before: str  # the changed line, stripped, before
    after: str  # and after
    files: dict = field(default_factory=dict)
    mutant_id: str = ""


def mask(text):
    """The text with comments, literals and preprocessor lines blanked, offsets kept."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and text[i:].lstrip(" \t").startswith("#"):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
            continue
        line_start = c == "\n" or (line_start and c in " \t")
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if text[k] != "\n":
                    out[k] = " "
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def line_of(text, pos):
    start = text.rfind("\n", 0, pos) + 1
    end = text.find("\n", pos)
    return start, (len(text) if end < 0 else end)


class Source:
    """One file of a module: its text, its masked code, and the mutants made in it."""

    def __init__(self, module, path, text):
        self.module, self.path, self.text = module, path, text
        self.code = mask(text)
        self.mutants = []

    def replace(self, operator, start, end, new, extra=None):
        """A mutant that replaces text[start:end] with `new` (and other files' texts, if any)."""
        mutated = self.text[:start] + new + self.text[end:]
        ls, le = line_of(self.text, start)
        before = self.text[ls:le].strip()
        nls = ls
        nle = mutated.find("\n", start + len(new))
        after = mutated[nls:(len(mutated) if nle < 0 else nle)].strip()
        files = {self.path: mutated}
        files.update(extra or {})
        self.mutants.append(Mutant(self.module, operator, self.path,
                                   self.text.count("\n", 0, start) + 1, before, after, files))

    def matching(self, pos, open_ch="(", close_ch=")"):
        """Offset after the bracket closing the one at pos (in the masked code)."""
        depth = 0
        for k in range(pos, len(self.code)):
            if self.code[k] == open_ch:
                depth += 1
            elif self.code[k] == close_ch:
                depth -= 1
                if depth == 0:
                    return k + 1
        return -1


SWAPS = {
    "relational": {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="},
    "arithmetic": {"+": "-", "-": "+", "*": "/", "/": "*", "+=": "-=", "-=": "+="},
    "logical": {"&&": "||", "||": "&&"},
}


def swap_operators(src):
    # A binary operator has a space on each side; a unary minus or a pointer star does not.
    for operator, table in SWAPS.items():
        pattern = r"(?<=[\w)\]] )(%s)(?= [\w(!*&-])" % "|".join(
            re.escape(k) for k in sorted(table, key=len, reverse=True))
        for m in re.finditer(pattern, src.code):
            tok = m.group(1)
            if operator == "arithmetic" and tok == "*" and _is_declaration_star(src.code, m.start()):
                continue
            src.replace(operator, m.start(), m.end(), table[tok])


def _is_declaration_star(code, pos):
    # `const float * x` is not formatted so here, but `SePinProperties *properties` could meet
    # the pattern after a type name: a star followed by a name and then `,` `)` `=` or `;` in a
    # parameter list is a declaration.
    ls, le = line_of(code, pos)
    return re.match(r"\s*\w+\s*[,)=;]", code[pos + 1:le]) is not None and "(" in code[ls:pos]


def loop_bounds(src):
    for m in re.finditer(r"\bfor \(", src.code):
        end = src.matching(m.end() - 1)
        header = src.code[m.end():end - 1]
        parts = header.split(";")
        if len(parts) != 3:
            continue  # a range for
        init_at = m.end()
        im = re.search(r"= 0\b", parts[0])
        if im:
            src.replace("loop-bound", init_at + im.start(), init_at + im.end(), "= 1")
        cond_at = init_at + len(parts[0]) + 1
        cm = re.search(r"(<=?|>=?|!=) (.+?)\s*$", parts[1])
        if cm and cm.group(2) != "nullptr":
            bound_end = cond_at + cm.end(2)
            # `i < N` to `i < N + 1` is the relational swap's `i <= N` again.
            for delta in (" - 1",) if cm.group(1) == "<" else (" - 1", " + 1"):
                src.replace("loop-bound", bound_end, bound_end, delta)
    for m in re.finditer(r"\bstd::fill_n\(", src.code):
        end = src.matching(m.end() - 1)
        args = src.code[m.end():end - 1]
        first = args.find(",")
        second = args.find(",", first + 1)
        if first < 0 or second < 0:
            continue
        at = m.end() + second
        for delta in (" - 1", " + 1"):
            src.replace("loop-bound", at, at, delta)


CALL_STATEMENT = re.compile(r"(?m)^([ \t]*)((?:[\w:]+(?:<[^;>]*>)?(?:\.|->))*[\w:]+(?:<[^;(]*>)?\()")
KEYWORDS = {"if", "for", "while", "switch", "return", "case", "sizeof", "delete", "new"}


def call_statements(src):
    """Spans of statements that are a call alone (value unused): (start, end, text)."""
    found = []
    for m in CALL_STATEMENT.finditer(src.code):
        name = re.match(r"[\w:]+", m.group(2)).group(0)
        if name in KEYWORDS or name.startswith("static_assert"):
            continue
        start = m.start(2)
        end = src.matching(m.end() - 1)
        if end < 0:
            continue
        rest = src.code[end:end + 2]
        if not rest.startswith(";"):
            continue  # a declaration, a definition, or a call inside an expression
        prev = src.code[:start].rstrip()
        # A function definition's header line ends in `) {` or `) :`; a statement follows `;`,
        # `{`, `}`, `:` of a label, or an if's `)` (a body without braces).
        if prev and prev[-1] not in ";{})":
            continue
        if prev.endswith(")") and not _ends_control_header(src, len(prev) - 1):
            continue
        found.append((start, end + 1, src.text[start:end + 1]))
    return found


def _ends_control_header(src, close_pos):
    depth = 0
    for k in range(close_pos, -1, -1):
        if src.code[k] == ")":
            depth += 1
        elif src.code[k] == "(":
            depth -= 1
            if depth == 0:
                return re.search(r"\b(if|for|while)\s*$", src.code[:k]) is not None
    return False


def remove_calls(src):
    for start, end, _ in call_statements(src):
        src.replace("call-removed", start, end, ";")


def conditions(src):
    for m in re.finditer(r"\bif \(", src.code):
        open_at = m.end() - 1
        end = src.matching(open_at)
        cond = src.text[open_at + 1:end - 1]
        src.replace("condition", open_at + 1, end - 1, "!(%s)" % cond)
        src.replace("condition", open_at + 1, end - 1, "true")


NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+\.\d*(?:[eE][-+]?\d+)?|\d+)([uUlLfF]*)(?![\w.])")


def constants(src):
    for m in NUMBER.finditer(src.code):
        ls, le = line_of(src.code, m.start())
        if re.search(r"\bfor \([\w ]+ = $", src.code[ls:m.start()]):
            continue  # a loop's start: loop-bound makes that mutant
        if re.search(r"SE_ASSERT\(", src.code[ls:le]) and re.match(r"\);", src.code[m.end():]):
            continue  # an assertion's line number, read by a person in its message only
        digits, suffix = m.group(1), m.group(2)
        if digits.lower().startswith("0x"):
            new = hex(int(digits, 16) + 1)
        elif "." in digits or "e" in digits.lower():
            value = float(digits)
            new = repr(value * 2 if value != 0 else 1.0)
        else:
            new = str(int(digits) + 1)
        src.replace("constant", m.start(), m.end(), new + suffix)


def offsets(src):
    for m in re.finditer(r"(\w+) \+ bufferOffset\b", src.code):
        src.replace("offset-dropped", m.start(), m.end(), m.group(1))
    for m in re.finditer(r"\[bufferOffset\]", src.code):
        src.replace("offset-dropped", m.start(), m.end(), "[0]")


REPORTS = ("Report", "SendState", "SendOutputState", "RestAndSleep")


def moved_reports(src):
    """A report statement moved to the start of its function's body, or from the start to the
    end: the report then covers samples it did not, or misses ones it did."""
    for start, end, text in call_statements(src):
        if not re.search(r"\b(%s)\(" % "|".join(REPORTS), text):
            continue
        body_open = _enclosing_function_body(src, start)
        if body_open is None:
            continue
        body_close = src.matching(body_open, "{", "}") - 1
        ls, _ = line_of(src.text, start)
        first_stmt = re.search(r"\S", src.code[body_open + 1:]).start() + body_open + 1
        cut_start, cut_end = ls, end + 1 if src.text[end:end + 1] == "\n" else end
        line = src.text[cut_start:cut_end]
        if first_stmt == start:
            cs, _ = line_of(src.text, body_close)
            if cs <= cut_end:
                continue  # the body's one statement
            mutated = src.text[:cut_start] + src.text[cut_end:cs] + line + src.text[cs:]
        else:
            fs, _ = line_of(src.text, first_stmt)
            mutated = src.text[:fs] + line + src.text[fs:cut_start] + src.text[cut_end:]
        src.mutants.append(Mutant(src.module, "report-moved", src.path,
                                  src.text.count("\n", 0, start) + 1, text.strip(),
                                  "(moved to the %s of the function)" %
                                  ("end" if first_stmt == start else "start"),
                                  {src.path: mutated}))


BLOCK_OF_ONE_REPORT = re.compile(
    r"void (?:\w+::)?(\w+)\(int32_t[^)]*\)\s*\{\s*([^;{}]*\b(?:%s)\([^;{}]*\);)\s*\}"
    % "|".join(REPORTS))


def early_reports(src, sources):
    """Where a stretch installs a block function that only reports (the Static report of the
    rest pattern, made by the stretch after the constant), the report made at once instead: in
    the stretch that still writes the samples, so it comes before the samples it should follow.
    A report's sample is the stretch's start wherever it stands in its block function, so only a
    move across stretches changes what the host sees."""
    bodies = {}
    for other in sources:
        for m in BLOCK_OF_ONE_REPORT.finditer(other.text):
            bodies[m.group(1)] = m.group(2).strip()
    for m in re.finditer(r"\bInstallBlock\(&\w+::(\w+)\);", src.code):
        if m.group(1) in bodies:
            src.replace("report-moved", m.start(), m.end(), bodies[m.group(1)])


def _enclosing_function_body(src, pos):
    depth = 0
    for k in range(pos, -1, -1):
        ch = src.code[k]
        if ch == "}":
            depth += 1
        elif ch == "{":
            if depth == 0:
                head = src.code[max(0, k - 200):k].rstrip()
                # A function body follows `)`, `) const` or `) override`; a block follows if/for.
                if re.search(r"\)\s*(const|override|final|\s)*$", head) and not \
                        _ends_control_header(src, head.rfind(")") + max(0, k - 200)):
                    return k
                depth = 0
                continue
            depth -= 1
    return None


MEMBER = re.compile(r"(?m)^([ \t]+)((?:const )?[\w:]+(?: \*| )+)(m_\w+)(\[[^\]]*\])?( = [^;]+|\{[^;]*\})?;")


def static_members(src, sources):
    """Each data member declared `TYPE m_name;` made `inline static`, its initialiser taken from
    the constructor's list (and removed there) so that it still compiles."""
    for m in MEMBER.finditer(src.code):
        indent, type_, name, array, init = m.groups()
        if "static" in type_ or "return" in type_ or "(" in src.code[line_of(src.code, m.start())[0]:m.start()]:
            continue
        value = init.strip()[1:].strip() if init and init.strip().startswith("=") else None
        if init and init.startswith("{"):
            value = init[1:-1]
        edits, extra = [], {}
        for other in sources:
            im = re.search(r"([:,]\s*)%s\(" % name, other.code)
            if im is None:
                continue
            close = other.matching(im.end() - 1)
            value = other.text[im.end():close - 1]
            if im.group(1).startswith(","):
                cut = (im.start(), close, "")
            else:  # the first entry after `:`: drop it and the comma after it
                after = re.match(r"\s*,\s*", other.text[close:])
                cut = (im.start() + 1, close + (after.end() if after else 0), " ")
            if other is src:
                edits.append(cut)
            else:
                extra[other.path] = other.text[:cut[0]] + cut[2] + other.text[cut[1]:]
            break
        new = "%sinline static %s%s%s{%s};" % (indent, type_, name, array or "", value or "")
        text = src.text[:m.start()] + new + src.text[m.end():]
        for start, end, repl in edits:  # the constructor's list lies before the members
            if end <= m.start():
                text = text[:start] + repl + text[end:]
        ls, le = line_of(src.text, m.start())
        files = {src.path: text}
        files.update(extra)
        src.mutants.append(Mutant(src.module, "member-static", src.path,
                                  src.text.count("\n", 0, m.start()) + 1,
                                  src.text[ls:le].strip(), new.strip(), files))


def stable_ids(mutants):
    """file::operator::hash of the line before and after::occurrence; the line number is left
    out, so an edit elsewhere in the file keeps every id."""
    seen = {}
    for m in mutants:
        digest = hashlib.sha1(("%s\0%s" % (m.before, m.after)).encode()).hexdigest()[:10]
        key = (m.path, m.operator, digest)
        seen[key] = seen.get(key, 0) + 1
        m.mutant_id = "%s::%s::%s::%d" % (m.path, m.operator, digest, seen[key])
    return mutants


def mutate_module(module, sources):
    """Every mutant of one module's sources (a list of Source)."""
    for src in sources:
        swap_operators(src)
        loop_bounds(src)
        remove_calls(src)
        conditions(src)
        constants(src)
        offsets(src)
        moved_reports(src)
        early_reports(src, sources)
        if src.path.endswith(".h") or src.path.endswith("MyModule.cpp"):
            static_members(src, [s for s in sources if s is not src] + [src])
    out = []
    for src in sources:
        out.extend(src.mutants)
    return stable_ids(out)
