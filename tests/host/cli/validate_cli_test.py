#!/usr/bin/python3
"""The validator's verdicts from the command line: what does not apply skipped with the reason,
the fault of each broken effect and of the faults only the newer checks see named by the one
check that sees it, a note on an output alike at two rates, a module that hangs or crashes
survived, and Quenvar without its zero-run mend failed at every seed. The faults named at each
seed and the validator's options are in validate_faults_cli_test.py and
validate_options_cli_test.py, which run beside this one.

Usage: validate_cli_test.py HOST MODULE FAKES_DIR SOURCE_DIR WORK_DIR [EMULATOR...]
  (the arguments as cli_support.py describes them)
Prints one line per check and a last line 'N passed, N failed'.
"""
import os

# The host and the paths every script of the folder is given; it puts tests/support on the path.
from cli_support import ext, fakes, gain, module, run, windows
from checks import check, finish  # noqa: E402

# The validator passes the module and names the fault of each broken one.
# A check that does not apply is listed as skipped, with the reason. (The passes of the modules
# at the default level are ctest entries of their own, validate_*, which run in parallel.)
for library, skipped in (
        (module, "skipped stream-inputs: each Stream input through silence, constants, a sine, "
                 "noise, impulses and denormals, resting and moving, changing at block edges, "
                 "renders alike in any partition: the module has no Stream input"),
        (module, "skipped large-inputs: "),
        (gain, "skipped releases: notes and chords whose next note-on comes during or just after "
               "the release render alike with sleep: the module has no MIDI input")):
    rc, out, err = run("validate", library, "--level", "1")
    check(f"validate lists what does not apply to {os.path.basename(library)} as skipped",
          rc == 0 and " passed, 0 failed, " in out and skipped in out, out + err)
for fault, check_name in (("effect_reads_outside_stretch", "FAILED  stream-inputs: "),
                          ("effect_static_while_moving", "FAILED  honesty: ")):
    rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1",
                       "--only-failed", "--in-process")
    check(f"validate names the fault of {fault}", rc == 1 and check_name in out, out + err)

# Faults only the newer checks see: each fake fails that one check alone, and says where.
for fault, expected in (
        ("decays_into_subnormals",
         ("FAILED  subnormals: ", "Out (pin 0) holds subnormal values from sample 8751 for 35000 "
          "samples (down to 1.4e-45) while no input carries any")),
        ("sticks_in_subnormals",
         ("FAILED  subnormals: ", "Out (pin 0) holds subnormal values from sample ")),
        ("ignores_rate_change",
         ("FAILED  sample-rate: ", "opened at 44100 Hz, then sent 96000 Hz before the first block, "
          "against 96000 Hz sent before Open: ")),
        ("moves_never_streaming",
         ("FAILED  honesty: ", "with no Streaming report since Open"))):
    rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1",
                       "--only-failed")
    check(f"validate fails {fault} by the one check that sees it",
          rc == 1 and out.count("FAILED") == 1 and all(e in out for e in expected), out + err)
# Quenvar's release is fixed in samples: its output is alike at any rate, which is noted.
rc, out, err = run("validate", module, "--level", "1", "--only", "sample-rate,subnormals")
check("validate notes an output alike at two rates and passes it",
      rc == 0 and "passed  subnormals: " in out and "passed  sample-rate: " in out and
      "note: Velocity (pin 2) is the same at 8000 Hz and 192000 Hz" in out, out + err)

# A module that hangs or crashes fails the check it happened in, with how it ended and the
# command that reproduces it; the other checks still give their verdicts.
# (Under UndefinedBehaviorSanitizer the null write is reported by it, and the child exits 1.)
crash = "exception 0xC0000005" if windows else "signal 11"
for fault, ended in (("hangs_in_resume", "no answer within 5 s: killed"),
                     ("crashes_in_resume", crash)):
    if fault == "crashes_in_resume" and not windows and \
            "ubsan" in os.environ.get("QUENVAR_SANITIZERS", ""):
        ended = "runtime error: store to null pointer"
    rc, out, err = run("validate", os.path.join(fakes, fault + ext), "--level", "1", "--only",
                       "resume,repeatable", "--time-limit", "5")
    check(f"validate survives {fault} and names how it ended",
          rc == 1 and "FAILED  resume: Resume raises stale stamps: the module's process ended" in out
          and ended in out and "--only resume" in out and "passed  repeatable" in out, out + err)

# Quenvar without the zero-run mend comes to rest above 0 after an interrupted release: the
# validator fails it, whatever the seed.
for seed in ("1", "2", "3"):
    rc, out, err = run("validate", os.path.join(fakes, f"unmended_quenvar{ext}"), "--level", "1",
                       "--seed", seed, "--only-failed", "--in-process")
    check(f"validate fails the unmended module (seed {seed})",
          rc == 1 and "FAILED  rest: a resting output holds what a sample-by-sample render gives"
          in out,
          out + err)

finish()
