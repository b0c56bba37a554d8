#!/usr/bin/env python3
"""Converts the Punkt sentence-model parameters into the embedded form.

Every model is one JSON object with the four maps "AbbrevTypes", "Collocations",
"SentStarters" (each word to 1) and "OrthoContext" (word to its orthographic flags).
The models of the sentences-json folder are checked and re-written compactly with
sorted keys; Russian is built from NLTK's punkt_tab text files (abbrev_types.txt,
collocations.tab, sent_starters.txt, ortho_context.tab). Each model is written
gzip-compressed (deterministic: no name, no time stamp) as
src/content/text/data/sentences/<english name>.json.gz, with the licence texts.

Usage: scripts/convert-sentence-models.py [--data DIR] [--out DIR]
"""
import argparse
import gzip
import json
import pathlib
import shutil
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent

JSON_MODELS = """czech danish dutch english estonian finnish french german greek italian norwegian
polish portuguese spanish swedish turkish""".split()
PUNKT_TAB_MODELS = ["russian"]
KEYS = ("AbbrevTypes", "Collocations", "SentStarters", "OrthoContext")


def check(name, model):
    if not isinstance(model, dict) or set(model) != set(KEYS):
        sys.exit(f"{name}: expected exactly the keys {KEYS}")
    for key in KEYS:
        for word, value in model[key].items():
            if not isinstance(value, int) or isinstance(value, bool):
                sys.exit(f"{name}: {key}[{word!r}] is not an integer")
            if key != "OrthoContext" and value != 1:
                sys.exit(f"{name}: {key}[{word!r}] is not 1")
            if key == "OrthoContext" and not 0 <= value < 128:
                sys.exit(f"{name}: {key}[{word!r}] has unknown flags")


def lines(path):
    # punkt_tab files have no final newline; empty lines carry no entry.
    return [l for l in path.read_text(encoding="utf-8").split("\n") if l]


def from_punkt_tab(folder):
    model = {key: {} for key in KEYS}
    for word in lines(folder / "abbrev_types.txt"):
        model["AbbrevTypes"][word] = 1
    for line in lines(folder / "collocations.tab"):
        first, second = line.split("\t")
        model["Collocations"][f"{first},{second}"] = 1
    for word in lines(folder / "sent_starters.txt"):
        model["SentStarters"][word] = 1
    for line in lines(folder / "ortho_context.tab"):
        word, flags = line.split("\t")
        model["OrthoContext"][word] = int(flags)
    return model


def write(out, name, model):
    check(name, model)
    text = json.dumps({k: dict(sorted(model[k].items())) for k in KEYS},
                      ensure_ascii=False, separators=(",", ":"))
    (out / f"{name}.json.gz").write_bytes(gzip.compress(text.encode("utf-8"), compresslevel=9, mtime=0))
    return {k: len(model[k]) for k in KEYS}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", type=pathlib.Path, default=REPO.parent / "shared" / "data")
    ap.add_argument("--out", type=pathlib.Path, default=REPO / "src" / "content" / "text" / "data" / "sentences")
    args = ap.parse_args()

    args.out.mkdir(parents=True, exist_ok=True)
    for old in args.out.glob("*.json.gz"):
        old.unlink()
    for name in JSON_MODELS:
        model = json.loads((args.data / "sentences-json" / f"{name}.json").read_text(encoding="utf-8"))
        print(name, write(args.out, name, model))
    for name in PUNKT_TAB_MODELS:
        print(name, write(args.out, name, from_punkt_tab(args.data / "punkt_tab" / name)))
    shutil.copyfile(args.data / "sentences-json" / "COPYRIGHT", args.out / "COPYRIGHT")
    shutil.copyfile(args.data / "punkt_tab" / "LICENSE.md", args.out / "russian.LICENSE.md")


if __name__ == "__main__":
    main()
