"""What the mutation run mutates and builds: the kit's modules, the framework's module half, or
an author's own module file. Paths are relative to the tree unless an author's."""

import os
from dataclasses import dataclass, field


@dataclass
class Target:
    """A module library to build: its sources (compiled into it with the framework's) and the
    include folders they need beyond the tree's top."""
    name: str
    sources: list
    includes: list = field(default_factory=list)
    recording: str = ""  # what the unmutated module renders (validate --record), if any


@dataclass
class Subject:
    """What is mutated: `files` (each mutant changes one of them), built into each of `targets`
    and validated there. A mutant is killed when the validator fails any of them."""
    name: str
    files: list
    targets: list


QUENVAR = Target("quenvar", ["modules/quenvar/Module.cpp", "modules/quenvar/ModuleMain.cpp"],
                 recording="modules/quenvar/Quenvar.recording")
GAIN = Target("gain", ["modules/gain/Gain.cpp", "modules/gain/GainMain.cpp"],
              recording="modules/gain/Gain.recording")
LFO = Target("lfo", ["modules/lfo/Lfo.cpp", "modules/lfo/LfoMain.cpp"],
             recording="modules/lfo/Lfo.recording")
TEMPLATE = Target("template", ["templates/module/src/MyModule.cpp"],
                  recording="templates/module/tests/MyModule.recording")

# The framework's half every module links: its mutants are validated in the three kit modules,
# since a fault there may show in one module's use of it only.
KIT = [
    Subject("quenvar", ["modules/quenvar/Module.cpp", "modules/quenvar/Module.h"], [QUENVAR]),
    Subject("gain", ["modules/gain/Gain.cpp", "modules/gain/Gain.h"], [GAIN]),
    Subject("lfo", ["modules/lfo/Lfo.cpp", "modules/lfo/Lfo.h", "modules/lfo/LfoWave.h"], [LFO]),
    Subject("template", ["templates/module/src/MyModule.cpp"], [TEMPLATE]),
    Subject("framework", ["se_sdk/SEModule_base.cpp", "se_sdk/SeHelpers.h"],
            [QUENVAR, GAIN, LFO]),
]

# Compiled into every module, as SeSdk::se_sdk is.
SDK_SOURCES = ["se_sdk/SEModule_base.cpp", "se_sdk/SeAssert.cpp"]


def author_subject(path, includes, recording=""):
    """An author's single-file module (it defines SE_MODULE_MAIN), mutated and built alone;
    `recording` is the author's recording of it (validate --record), if any."""
    path = os.path.abspath(path)
    name = os.path.splitext(os.path.basename(path))[0]
    dirs = [os.path.dirname(path)] + [os.path.abspath(d) for d in includes]
    recording = os.path.abspath(recording) if recording else ""
    return Subject(name, [path], [Target(name, [path], dirs, recording)])
