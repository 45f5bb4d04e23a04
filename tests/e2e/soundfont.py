"""SoundFont 2 files for the tests, made from nothing but sine waves, and the preset names read
back from any SoundFont, without FluidSynth; and a DLS file of the same sine, a format tonestep's
own reader leaves to FluidSynth's loaders (libinstpatch's)."""

import math
import struct

SAMPLE_RATE = 44000  # 440 Hz is exactly 100 frames a cycle: the loop joins without a click
ROOT_KEY = 69
CYCLE_FRAMES = 100
LOOP_CYCLES = 40
# The samples' own padding, which the format asks for after each sample.
PADDING_FRAMES = 46

GEN_COARSE_TUNE = 51
GEN_SAMPLE_MODES = 54
GEN_INSTRUMENT = 41
GEN_SAMPLE_ID = 53
LOOP_CONTINUOUSLY = 1


def _chunk(tag, data):
    if len(data) % 2:
        data += b"\0"
    return tag + struct.pack("<I", len(data)) + data


def _list(kind, chunks):
    return _chunk(b"LIST", kind + b"".join(chunks))


def _bytes(text):
    """A name as the file holds it: text in UTF-8, or bytes as they are (any a file may hold)."""
    return text if isinstance(text, bytes) else text.encode()


def _name(text):
    return _bytes(text)[:19].ljust(20, b"\0")


def make_soundfont(path, presets):
    """Writes a SoundFont whose presets each play a looped 440 Hz sine at note 69, shifted by
    whole semitones: presets is a list of (name, bank, program, semitones), each name text or bytes."""
    frames = CYCLE_FRAMES * (LOOP_CYCLES + 2)
    wave = [round(20000 * math.sin(2 * math.pi * i / CYCLE_FRAMES)) for i in range(frames)]
    samples = struct.pack(f"<{frames + PADDING_FRAMES}h", *(wave + [0] * PADDING_FRAMES))

    phdr, pbag, pgen, inst, ibag, igen = [], [], [], [], [], []
    # One instrument per preset, for the tuning of each; all play the one sample.
    for index, (name, bank, program, semitones) in enumerate(presets):
        phdr.append(_name(name) + struct.pack("<HHHIII", program, bank, len(pbag), 0, 0, 0))
        pbag.append(struct.pack("<HH", len(pgen), 0))
        pgen.append(struct.pack("<HH", GEN_INSTRUMENT, index))
        inst.append(_name(_bytes(name) + b" instrument") + struct.pack("<H", len(ibag)))
        ibag.append(struct.pack("<HH", len(igen), 0))
        igen.append(struct.pack("<Hh", GEN_COARSE_TUNE, semitones))
        igen.append(struct.pack("<HH", GEN_SAMPLE_MODES, LOOP_CONTINUOUSLY))
        igen.append(struct.pack("<HH", GEN_SAMPLE_ID, 0))  # the last of a zone
    # Each list ends with a terminal record that closes the last zone.
    phdr.append(_name("EOP") + struct.pack("<HHHIII", 0, 0, len(pbag), 0, 0, 0))
    pbag.append(struct.pack("<HH", len(pgen), 0))
    pgen.append(struct.pack("<HH", 0, 0))
    inst.append(_name("EOI") + struct.pack("<H", len(ibag)))
    ibag.append(struct.pack("<HH", len(igen), 0))
    igen.append(struct.pack("<HH", 0, 0))
    loop_start, loop_end = CYCLE_FRAMES, CYCLE_FRAMES * (LOOP_CYCLES + 1)
    shdr = [_name("sine 440") + struct.pack("<IIIIIBbHH", 0, frames, loop_start, loop_end, SAMPLE_RATE, ROOT_KEY,
                                            0, 0, 1),
            _name("EOS") + bytes(26)]
    no_modulators = [bytes(10)]

    body = b"sfbk" + _list(b"INFO", [_chunk(b"ifil", struct.pack("<HH", 2, 1)), _chunk(b"isng", b"EMU8000\0"),
                                     _chunk(b"INAM", b"tonestep test\0")]) + \
        _list(b"sdta", [_chunk(b"smpl", samples)]) + \
        _list(b"pdta", [_chunk(tag, b"".join(records)) for tag, records in [
            (b"phdr", phdr), (b"pbag", pbag), (b"pmod", no_modulators), (b"pgen", pgen), (b"inst", inst),
            (b"ibag", ibag), (b"imod", no_modulators), (b"igen", igen), (b"shdr", shdr)]])
    with open(path, "wb") as f:
        f.write(_chunk(b"RIFF", body))


def make_dls(path, name):
    """Writes a DLS Level 1 file of one instrument, bank 0 program 0, named name, that plays the
    looped 440 Hz sine at note 69."""
    frames = CYCLE_FRAMES * (LOOP_CYCLES + 2)
    wave = struct.pack(f"<{frames}h", *(round(20000 * math.sin(2 * math.pi * i / CYCLE_FRAMES)) for i in range(frames)))
    one_loop = struct.pack("<IIII", 16, 0, CYCLE_FRAMES, CYCLE_FRAMES * LOOP_CYCLES)
    sample = struct.pack("<IHhiII", 20, ROOT_KEY, 0, 0, 0, 1) + one_loop
    region = _list(b"rgn ", [_chunk(b"rgnh", struct.pack("<HHHHHH", 0, 127, 0, 127, 0, 0)), _chunk(b"wsmp", sample),
                             _chunk(b"wlnk", struct.pack("<HHII", 0, 0, 1, 0))])
    instrument = _list(b"ins ", [_chunk(b"insh", struct.pack("<III", 1, 0, 0)), _list(b"lrgn", [region]),
                                 _list(b"INFO", [_chunk(b"INAM", _bytes(name) + b"\0")])])
    pcm = struct.pack("<HHIIHH", 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16)
    waves = _list(b"wvpl", [_list(b"wave", [_chunk(b"fmt ", pcm), _chunk(b"data", wave)])])
    # The pool table: where each wave starts in the wave pool; the one wave at its start.
    body = (b"DLS " + _chunk(b"colh", struct.pack("<I", 1)) + _list(b"lins", [instrument]) +
            _chunk(b"ptbl", struct.pack("<III", 8, 1, 0)) + waves)
    with open(path, "wb") as f:
        f.write(_chunk(b"RIFF", body))


def preset_names(path):
    """{(bank, program): name} of every preset in a SoundFont, read from its headers; the
    samples are skipped, not read."""
    with open(path, "rb") as f:
        riff, _, kind = struct.unpack("<4sI4s", f.read(12))
        assert (riff, kind) == (b"RIFF", b"sfbk"), f"{path} is no SoundFont"
        while True:
            header = f.read(12)
            assert len(header) == 12, f"{path} has no preset headers"
            tag, size, list_kind = struct.unpack("<4sI4s", header)
            if tag == b"LIST" and list_kind == b"pdta":
                break
            f.seek(size - 4 + size % 2, 1)
        while True:
            tag, size = struct.unpack("<4sI", f.read(8))
            if tag == b"phdr":
                records = f.read(size)
                break
            f.seek(size + size % 2, 1)
    names = {}
    for offset in range(0, len(records) - 38, 38):  # the last is the terminal record
        name, program, bank = struct.unpack_from("<20sHH", records, offset)
        names[(bank, program)] = name.split(b"\0")[0].decode("latin-1")
    return names
