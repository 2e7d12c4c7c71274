"""WAV files made here by the tools people use: sox (also streamed to a pipe, so its header keeps
placeholder sizes), libsndfile's sndfile-convert and python3-soundfile's writer, in every encoding
and container they write. Other containers (W64, AIFF, FLAC) come too: the host must refuse them
by name. Returns [(name, path)]; a tool that cannot write an encoding is skipped with a note.
"""
import os
import subprocess

import numpy as np
import soundfile as sf


def source_signal(rate, channels, seconds):
    """A chord with a little noise, touching full scale, so scaling and clipping show."""
    t = np.arange(int(rate * seconds)) / rate
    rng = np.random.default_rng(20)
    out = []
    for c in range(channels):
        x = 0.6 * np.sin(2 * np.pi * (220 + 110 * c) * t) + 0.3 * np.sin(2 * np.pi * 1234.5 * t)
        x += 0.1 * rng.standard_normal(t.size)
        x[:4] = [1.0, -1.0, 0.0, 0.999]
        out.append(np.clip(x, -1.0, 1.0))
    return np.stack(out, axis=1).astype(np.float32)


def sox_cases(folder, source, mono, note):
    cases = []
    plain = [("u8", ["-e", "unsigned", "-b", "8"]), ("s16", ["-e", "signed", "-b", "16"]),
             ("s24", ["-e", "signed", "-b", "24"]), ("s32", ["-e", "signed", "-b", "32"]),
             ("f32", ["-e", "floating-point", "-b", "32"]),
             ("f64", ["-e", "floating-point", "-b", "64"]),
             ("alaw", ["-e", "a-law"]), ("ulaw", ["-e", "u-law"]),
             ("ima-adpcm", ["-e", "ima-adpcm"]), ("ms-adpcm", ["-e", "ms-adpcm"])]
    for label, args in plain:
        cases.append((f"sox-{label}", [source, *args]))
        cases.append((f"sox-rifx-{label}", [source, "-B", *args]))
    cases.append(("sox-gsm", [mono, "-e", "gsm-full-rate"]))
    cases.append(("sox-6ch-s24-extensible", [source, "-e", "signed", "-b", "24", "-c", "6"]))
    cases.append(("sox-1ch-s16-at-8000",
                  [source, "-e", "signed", "-b", "16", "-c", "1", "-r", "8000"]))
    made = []
    for name, (src, *args) in cases:
        path = os.path.join(folder, name + ".wav")
        done = subprocess.run(["sox", "-V1", src, *args, path], capture_output=True, text=True)
        if done.returncode == 0:
            made.append((name, path))
        else:
            note(f"sox cannot write {name}: {done.stderr.strip()}")
    # Streamed: sox cannot seek back on a pipe, so the header keeps its placeholder sizes.
    for label, args in [("s16", ["-b", "16"]), ("f32", ["-e", "floating-point", "-b", "32"]),
                        ("u8", ["-e", "unsigned", "-b", "8"]), ("ulaw", ["-e", "u-law"]),
                        ("s24-6ch", ["-b", "24", "-c", "6"])]:
        path = os.path.join(folder, f"sox-piped-{label}.wav")
        with open(path, "wb") as out:
            sox = subprocess.Popen(["sox", "-V1", source, *args, "-t", "wav", "-"],
                                   stdout=subprocess.PIPE)
            subprocess.run(["cat"], stdin=sox.stdout, stdout=out, check=True)
            sox.stdout.close()
            if sox.wait() == 0:
                made.append((f"sox-piped-{label}", path))
    return made


def sndfile_convert_cases(folder, source, mono, note):
    encodings = ["pcmu8", "pcm16", "pcm24", "pcm32", "float32", "float64", "ulaw", "alaw",
                 "ima-adpcm", "ms-adpcm"]
    jobs = [(f"convert-{e}", source, [f"-{e}"], "wav") for e in encodings]
    jobs += [(f"convert-rifx-{e}", source, [f"-{e}", "-endian=big"], "wav") for e in encodings[:8]]
    jobs += [(f"convert-wavex-{e}", source, [f"-{e}"], "wavex") for e in encodings[:8]]
    jobs += [(f"convert-rf64-{e}", source, [f"-{e}"], "rf64") for e in encodings[:8]]
    jobs += [("convert-gsm610", mono, ["-gsm610"], "wav"),
             ("convert-w64-pcm16", source, ["-pcm16"], "w64"),
             ("convert-aiff-pcm16", source, ["-pcm16"], "aif"),
             ("convert-flac-pcm16", source, ["-pcm16"], "flac")]
    made = []
    for name, src, args, ext in jobs:
        written = os.path.join(folder, f"{name}.{ext}")
        done = subprocess.run(["sndfile-convert", *args, src, written], capture_output=True,
                              text=True)
        if done.returncode != 0 or not os.path.exists(written):
            note(f"sndfile-convert cannot write {name}: {done.stdout.strip()}"
                 f" {done.stderr.strip()}")
            continue
        # Every input is offered as a .wav, as a user who renamed it would.
        path = os.path.join(folder, f"{name}.wav")
        os.replace(written, path)
        made.append((name, path))
    return made


def soundfile_cases(folder, signal, rate, note):
    jobs = [(fmt, sub, endian) for fmt in ("WAV", "WAVEX", "RF64")
            for sub in ("PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW")
            for endian in ("FILE", "BIG") if fmt == "WAV" or endian == "FILE"]
    # (Debian's libsndfile writes no MPEG Layer III in a WAV, nor ADPCM in WAVEX.)
    jobs += [("WAV", sub, "FILE") for sub in ("IMA_ADPCM", "MS_ADPCM", "G721_32", "NMS_ADPCM_16")]
    made = []
    for fmt, sub, endian in jobs:
        name = f"soundfile-{fmt.lower()}-{sub.lower()}" + ("-big" if endian == "BIG" else "")
        path = os.path.join(folder, name + ".wav")
        data = signal[:, :1] if sub in ("G721_32", "NMS_ADPCM_16", "GSM610") else signal
        try:
            sf.write(path, data, rate, subtype=sub, format=fmt, endian=endian)
        except (RuntimeError, ValueError, TypeError, sf.LibsndfileError) as error:
            note(f"soundfile cannot write {name}: {error}")
            continue
        made.append((name, path))
    return made


def all_cases(folder, note):
    os.makedirs(folder, exist_ok=True)
    rate = 22050
    signal = source_signal(rate, 2, 0.3)
    source = os.path.join(folder, "source-float.wav")
    mono = os.path.join(folder, "source-mono-8000.wav")
    sf.write(source, signal, rate, subtype="FLOAT")
    sf.write(mono, source_signal(8000, 1, 0.3), 8000, subtype="PCM_16")
    return (sox_cases(folder, source, mono, note)
            + sndfile_convert_cases(folder, source, mono, note)
            + soundfile_cases(folder, signal, rate, note))
