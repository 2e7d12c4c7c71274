"""WAV files built byte by byte, for the cases no tool writes on purpose: odd valid bits under
the plain PCM tag, placeholder sizes, partial frames, early ends, damaged headers, every code of
an 8-bit encoding, float specials. Each case is (name, bytes); the expected samples are not
written here: libsndfile's reading of the same bytes is the reference.
"""
import struct

import numpy as np

PCM, FLOAT, ALAW, MULAW, EXTENSIBLE = 0x0001, 0x0003, 0x0006, 0x0007, 0xFFFE
GUID_TAIL = bytes.fromhex("800000aa00389b71")  # the sub-format GUID's last 8 bytes, as bytes


def chunk(tag, body, size=None, big=False):
    """A chunk: its tag, its size (the body's unless given) and the body with its pad byte."""
    size = len(body) if size is None else size
    return tag + struct.pack(">I" if big else "<I", size) + body + (b"\0" if len(body) % 2 else b"")


def fmt(tag, channels, rate, bits, block=None, valid=None, ext_tag=None, big=False):
    """A fmt chunk's body; with ext_tag the WAVE_FORMAT_EXTENSIBLE form (valid bits, mask 0),
    whose sub-format GUID has its first three fields in the file's byte order."""
    block = channels * ((bits + 7) // 8) if block is None else block
    e = ">" if big else "<"
    body = struct.pack(e + "HHIIHH", tag, channels, rate, rate * block, block, bits)
    if ext_tag is not None:
        body += struct.pack(e + "HHI", 22, bits if valid is None else valid, 0)
        body += struct.pack(e + "IHH", ext_tag, 0, 0x0010) + GUID_TAIL
    return body


def riff(fmt_body, data, data_size=None, riff_size=None, before=(), after=(), form=b"RIFF",
         big=False, cut=None):
    """A whole file: RIFF (RIFX when big) size WAVE, fmt, the chunks `before`, data, `after`.
    `cut` keeps only that many bytes of the result, as a file cut off by a full disk would."""
    body = b"WAVE" + chunk(b"fmt ", fmt_body, big=big) + b"".join(before)
    body += chunk(b"data", data, data_size, big=big) + b"".join(after)
    size = len(body) if riff_size is None else riff_size
    whole = form + struct.pack(">I" if big else "<I", size) + body
    return whole if cut is None else whole[:cut]


def rf64(fmt_body, data, data_size=None):
    """An RF64 file: RIFF and data sizes 0xFFFFFFFF, the real ones in the ds64 chunk."""
    real = len(data) if data_size is None else data_size
    rest = chunk(b"fmt ", fmt_body) + chunk(b"data", data, 0xFFFFFFFF)
    riff_size = 4 + 36 + len(rest)
    ds64 = struct.pack("<QQQI", riff_size, real, 0, 0)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"ds64", ds64) + rest


def ints(bits, count, seed):
    """`count` signed integers of `bits` bits: both extremes, 0, +-1, then random ones."""
    low, high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    rng = np.random.default_rng(seed)
    fixed = np.array([low, high, 0, -1, 1, low + 1, high - 1], dtype=np.int64)
    return np.concatenate([fixed, rng.integers(low, high + 1, count - fixed.size)])


def pack_ints(values, width, shift=0, big=False):
    """Integers shifted left by `shift` (left-justified valid bits), `width` bytes each."""
    shifted = (values.astype(np.int64) << shift) & ((1 << (8 * width)) - 1)
    raw = shifted.astype("<u8").view(np.uint8).reshape(-1, 8)[:, :width]
    return (raw[:, ::-1] if big else raw).tobytes()


def interleave(*channels):
    return np.stack(channels, axis=1).reshape(-1)


def valid_bits_cases():
    """Valid bits below the container: plain tag and extensible, left- and right-justified."""
    cases = []
    for valid, width in [(12, 2), (20, 3), (24, 4), (18, 3), (8, 2)]:
        stereo = interleave(ints(valid, 300, valid), ints(valid, 300, valid + 50))
        left = pack_ints(stereo, width, 8 * width - valid)
        cases.append((f"plain-{valid}bits-in-{8 * width}",
                      riff(fmt(PCM, 2, 22050, valid, 2 * width), left)))
        cases.append((f"extensible-{valid}-valid-in-{8 * width}",
                      riff(fmt(EXTENSIBLE, 2, 22050, 8 * width, valid=valid, ext_tag=PCM), left)))
    # 24 bits sign-extended in the low bytes of 4, under the plain tag (the misreading writer).
    low24 = pack_ints(interleave(ints(24, 200, 7), ints(24, 200, 8)), 4)
    cases.append(("plain-24bits-in-32-low-justified", riff(fmt(PCM, 2, 48000, 24, 8), low24)))
    # The same header over floats, and over 3 bytes a channel: libsndfile guesses from the data.
    sine = np.sin(np.arange(800) / 10).astype("<f4") * np.float32(0.8)
    cases.append(("plain-24bits-in-32-holding-floats",
                  riff(fmt(PCM, 2, 48000, 24, 8), sine.tobytes())))
    packed = pack_ints(interleave(ints(24, 400, 40), ints(24, 400, 41)), 3)
    cases.append(("plain-24bits-in-32-holding-3-bytes", riff(fmt(PCM, 2, 48000, 24, 8), packed)))
    s32 = pack_ints(interleave(ints(32, 99, 1), ints(32, 99, 2)), 4)
    cases.append(("plain-32bits-block-8", riff(fmt(PCM, 2, 48000, 32, 8), s32)))
    return cases


def encoding_cases():
    """Every code of the 8-bit encodings, integer extremes, float specials, RIFX, RF64."""
    codes = bytes(range(256)) * 2
    s16 = interleave(ints(16, 500, 3), ints(16, 500, 4))
    s24 = interleave(ints(24, 400, 5), ints(24, 400, 6))
    s32 = interleave(ints(32, 400, 9), ints(32, 400, 10))
    specials = np.array([np.inf, -np.inf, -0.0, 1e-45, -1e-45, 1.17e-38, 3.4e38, -3.4e38, 1.0,
                         -1.0, 1.5, -2.0, 0.1, 1e-10], dtype=np.float32)
    # Out of float's range, below its subnormals, and halfway between two floats (ties to even).
    doubles = np.array([1e300, -1e300, 1e-300, -0.0, 0.1, 1.0 + 2.0 ** -24, 1.0 + 3 * 2.0 ** -24,
                        -(1.0 + 2.0 ** -24), 3.5e38, 2.0 ** -149 * 0.75, 1.0 / 3, -7.25],
                       dtype="<f8")
    cases = [
        ("u8-every-code", riff(fmt(PCM, 1, 8000, 8), codes)),
        ("u8-odd-length-then-list", riff(fmt(PCM, 1, 11025, 8), codes[:255],
                                         after=[chunk(b"LIST", b"INFOISFT\x04\0\0\0abc\0")])),
        ("alaw-every-code", riff(fmt(ALAW, 1, 8000, 8), codes)),
        ("mulaw-every-code", riff(fmt(MULAW, 1, 8000, 8), codes)),
        ("alaw-extensible-stereo", riff(fmt(EXTENSIBLE, 2, 8000, 8, ext_tag=ALAW), codes)),
        ("mulaw-extensible-stereo", riff(fmt(EXTENSIBLE, 2, 8000, 8, ext_tag=MULAW), codes)),
        ("u8-extensible", riff(fmt(EXTENSIBLE, 1, 8000, 8, ext_tag=PCM), codes)),
        ("s16-extremes", riff(fmt(PCM, 2, 44100, 16), pack_ints(s16, 2))),
        ("s24-extremes", riff(fmt(PCM, 2, 44100, 24), pack_ints(s24, 3))),
        ("s32-extremes", riff(fmt(PCM, 2, 44100, 32), pack_ints(s32, 4))),
        ("float-specials", riff(fmt(FLOAT, 1, 44100, 32), specials.astype("<f4").tobytes())),
        ("double-rounding", riff(fmt(FLOAT, 1, 44100, 64), doubles.tobytes())),
        ("float-extensible", riff(fmt(EXTENSIBLE, 1, 44100, 32, ext_tag=FLOAT),
                                  specials.astype("<f4").tobytes())),
        ("double-extensible", riff(fmt(EXTENSIBLE, 1, 44100, 64, ext_tag=FLOAT),
                                   doubles.tobytes())),
        ("rifx-s16", riff(fmt(PCM, 2, 44100, 16, big=True), pack_ints(s16, 2, big=True), big=True,
                          form=b"RIFX")),
        ("rifx-s24", riff(fmt(PCM, 2, 44100, 24, big=True), pack_ints(s24, 3, big=True), big=True,
                          form=b"RIFX")),
        ("rifx-s32", riff(fmt(PCM, 2, 44100, 32, big=True), pack_ints(s32, 4, big=True), big=True,
                          form=b"RIFX")),
        ("rifx-float", riff(fmt(FLOAT, 1, 44100, 32, big=True), specials.astype(">f4").tobytes(),
                            big=True, form=b"RIFX")),
        ("rifx-double", riff(fmt(FLOAT, 1, 44100, 64, big=True), doubles.astype(">f8").tobytes(),
                             big=True, form=b"RIFX")),
        ("rifx-extensible-s24", riff(fmt(EXTENSIBLE, 2, 44100, 24, ext_tag=PCM, big=True),
                                     pack_ints(s24, 3, big=True), big=True, form=b"RIFX")),
        ("rf64-s16", rf64(fmt(PCM, 2, 44100, 16), pack_ints(s16, 2))),
        ("rf64-u8", rf64(fmt(PCM, 1, 8000, 8), codes)),
        ("rf64-double-extensible", rf64(fmt(EXTENSIBLE, 1, 44100, 64, ext_tag=FLOAT),
                                        doubles.tobytes())),
    ]
    return cases


def size_cases():
    """Placeholder and wrong sizes, partial frames, early ends, chunks around the data."""
    s16 = interleave(ints(16, 2000, 11), ints(16, 2000, 12))
    data = pack_ints(s16, 2)
    f16 = fmt(PCM, 2, 44100, 16)
    s24 = pack_ints(interleave(ints(24, 700, 13), ints(24, 700, 14)), 3)
    f24 = fmt(PCM, 2, 44100, 24)
    odd = chunk(b"JUNK", b"odd")  # 3 bytes and its pad byte
    extras = [odd, chunk(b"LIST", b"INFOICMT\x05\0\0\0hello\0"), chunk(b"bext", bytes(602)),
              chunk(b"PEAK", bytes(24)), chunk(b"cue ", struct.pack("<I", 0))]
    return [
        ("data-size-0x7ffff000", riff(f16, data, 0x7FFFF000, 0x7FFFF024)),
        ("data-size-0xffffffff", riff(f16, data, 0xFFFFFFFF, 0xFFFFFFFF)),
        ("data-size-0", riff(f16, data, 0, 0)),
        ("data-size-0-at-end", riff(f16, b"")),
        ("data-size-past-end", riff(f16, data, len(data) + 4000)),
        ("partial-last-frame-16", riff(f16, data + b"\x01\x02")),
        ("partial-last-frame-24", riff(f24, s24 + b"\x01\x02\x03\x04")),
        ("early-eof-mid-frame", riff(f16, data, cut=44 + len(data) // 2 + 3)),
        ("early-eof-24-mid-frame", riff(f24, s24, cut=44 + len(s24) // 3 + 1)),
        ("riff-size-too-small", riff(f16, data, riff_size=100)),
        ("riff-size-odd-chunks-before-data", riff(f16, data, before=extras)),
        ("chunks-after-data", riff(f16, data[:4000], after=extras)),
        ("fmt-18-bytes", riff(fmt(PCM, 2, 44100, 16) + b"\0\0", data)),
        ("block-align-6-for-16-bit-stereo", riff(fmt(PCM, 2, 44100, 16, 6), data[:6000])),
        ("block-align-2-for-16-bit-stereo", riff(fmt(PCM, 2, 44100, 16, 2), data)),
        ("block-align-0", riff(fmt(PCM, 2, 44100, 16, 0), data)),
    ]


def layout_cases():
    """Chunk layouts that writers make: chunks before fmt, fact, empty chunks, a missing last
    pad byte, a fmt chunk of 20 bytes, valid bits left at 0, six channels with their mask."""
    s16 = pack_ints(interleave(ints(16, 300, 16), ints(16, 300, 17)), 2)
    f16 = fmt(PCM, 2, 32000, 16)
    floats = np.linspace(-1, 1, 301, dtype="<f4").tobytes()
    six = pack_ints(interleave(*[ints(16, 100, 20 + c) for c in range(6)]), 2)
    list_first = (b"WAVE" + chunk(b"LIST", b"INFOINAM\x02\0\0\0x\0") + chunk(b"fmt ", f16)
                  + chunk(b"data", s16))
    odd = riff(fmt(PCM, 1, 8000, 8), bytes(range(1, 200, 2)) + b"\x80")
    return [
        ("list-before-fmt", b"RIFF" + struct.pack("<I", len(list_first)) + list_first),
        ("float-with-fact", riff(fmt(FLOAT, 1, 32000, 32), floats,
                                 before=[chunk(b"fact", struct.pack("<I", 301))])),
        ("empty-chunk-before-data", riff(f16, s16, before=[chunk(b"abcd", b"")])),
        ("u8-odd-data-no-pad-at-end", odd[:-1]),
        ("fmt-20-bytes-cbsize-2", riff(f16 + b"\x02\0\x12\x34", s16)),
        ("extensible-valid-bits-0", riff(fmt(EXTENSIBLE, 2, 32000, 16, valid=0, ext_tag=PCM), s16)),
        ("extensible-6ch-mask", riff(fmt(EXTENSIBLE, 6, 48000, 16, ext_tag=PCM)[:20]
                                     + struct.pack("<I", 0x3F)
                                     + fmt(EXTENSIBLE, 6, 48000, 16, ext_tag=PCM)[24:], six)),
    ]


def quirk_cases():
    """What careless writers leave: fmt after data, a missing pad byte inside the file, a RIFF
    size past the end, G.711 declared as 16 bits, float of 16 or 24 bits, an extensible tag
    without its extension, a cbSize past the chunk."""
    s16 = pack_ints(interleave(ints(16, 300, 50), ints(16, 300, 51)), 2)
    f16 = fmt(PCM, 2, 16000, 16)
    data_first = b"WAVE" + chunk(b"data", s16) + chunk(b"fmt ", f16)
    unpadded = (b"WAVE" + chunk(b"fmt ", f16) + b"LIST" + struct.pack("<I", 5) + b"INFOx"
                + chunk(b"data", s16))
    codes = bytes(range(256))
    return [
        ("fmt-after-data", b"RIFF" + struct.pack("<I", len(data_first)) + data_first),
        ("odd-chunk-without-pad-before-data",
         b"RIFF" + struct.pack("<I", len(unpadded)) + unpadded),
        ("riff-size-past-end", riff(f16, s16, riff_size=10**6)),
        ("alaw-declared-16-bits", riff(fmt(ALAW, 1, 8000, 16, 1), codes)),
        ("mulaw-declared-16-bits", riff(fmt(MULAW, 1, 8000, 16, 1), codes)),
        ("alaw-fmt-18-and-fact", riff(fmt(ALAW, 1, 8000, 8) + b"\0\0", codes,
                                      before=[chunk(b"fact", struct.pack("<I", 256))])),
        ("float-16-bits", riff(fmt(FLOAT, 1, 8000, 16), s16)),
        ("float-24-bits", riff(fmt(FLOAT, 1, 8000, 24), s16[:900])),
        ("extensible-tag-in-16-byte-fmt", riff(fmt(EXTENSIBLE, 2, 16000, 16), s16)),
        ("cbsize-past-the-chunk", riff(f16 + struct.pack("<H", 40), s16)),
    ]


def damaged_cases():
    """Headers no reader can take, and compressed encodings named only by their tags."""
    data = pack_ints(ints(16, 400, 15), 2)
    f16 = fmt(PCM, 1, 44100, 16)
    good = riff(f16, data)
    cases = [
        ("empty", b""),
        ("riff-header-only", b"RIFF\x04\0\0\0WAVE"),
        ("cut-inside-fmt", good[:30]),
        ("no-fmt-chunk", b"RIFF" + struct.pack("<I", 4 + 8 + len(data)) + b"WAVE"
         + chunk(b"data", data)),
        ("no-data-chunk", b"RIFF\x1c\0\0\0WAVE" + chunk(b"fmt ", f16)),
        ("fmt-4-bytes", b"RIFF" + struct.pack("<I", 4 + 12 + 8 + len(data)) + b"WAVE"
         + chunk(b"fmt ", f16[:4]) + chunk(b"data", data)),
        ("fmt-size-past-end", b"RIFF\x40\0\0\0WAVE" + chunk(b"fmt ", f16, 4000)),
        ("channels-0", riff(fmt(PCM, 0, 44100, 16, 2), data)),
        ("rate-0", riff(fmt(PCM, 1, 0, 16), data)),
        ("bits-0", riff(fmt(PCM, 1, 44100, 0, 2), data)),
        ("bits-40", riff(fmt(PCM, 1, 44100, 40), data[:500])),
        ("unknown-tag-0x1234", riff(fmt(0x1234, 1, 44100, 16), data)),
        ("not-wave-form", b"RIFF\x04\0\0\0AVI "),
        ("text", b"this is not a sound file\n" * 4),
        ("rf64-without-ds64", b"RF64\xff\xff\xff\xffWAVE" + chunk(b"fmt ", f16)
         + chunk(b"data", data, 0xFFFFFFFF)),
        ("extensible-cut-guid", riff(fmt(EXTENSIBLE, 1, 44100, 16, ext_tag=PCM)[:30], data)),
    ]
    for tag, label in [(0x0002, "ms-adpcm"), (0x0011, "ima-adpcm"), (0x0031, "gsm610"),
                       (0x0040, "g721"), (0x0014, "g723"), (0x0050, "mpeg"), (0x0055, "mp3"),
                       (0x0092, "ac3"), (0x0161, "wma")]:
        cases.append((f"tag-only-{label}", riff(fmt(tag, 1, 8000, 4, 256), bytes(2048))))
    return cases


def all_cases():
    return (valid_bits_cases() + encoding_cases() + size_cases() + layout_cases()
            + quirk_cases() + damaged_cases())
