#!/usr/bin/env python3
"""Generates a product tree of a given size from a fixed seed, for benchmarks.

About a third of the bytes are text-like, two thirds incompressible; a few big
files, some empty ones, nested folders, names with spaces and accents, and an
embedded framework with the symbolic links a macOS bundle holds.
"""
import argparse
import os
import random

WORDS = ("planning projet tâche ressource équipe délai jalon budget calendrier "
         "réunion livrable étape priorité coût durée charge").split()


def text_bytes(rng, size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(12)) + f" {rng.randrange(10**6)}\n"
        b = line.encode("utf-8")
        out.append(b)
        n += len(b)
    return b"".join(out)[:size]


def framework(rng, root):
    """Versions/A holds the library and its resources; Versions/Current,
    the library and Resources at the top are links into it."""
    a = os.path.join(root, "Versions", "A")
    os.makedirs(os.path.join(a, "Resources"), exist_ok=True)
    with open(os.path.join(a, "Planif"), "wb") as f:
        f.write(rng.randbytes(200 * 1024))
    os.chmod(os.path.join(a, "Planif"), 0o755)
    with open(os.path.join(a, "Resources", "Info.plist"), "wb") as f:
        f.write(text_bytes(rng, 2000))
    for link, target in (("Versions/Current", "A"), ("Planif", "Versions/Current/Planif"),
                         ("Resources", "Versions/Current/Resources")):
        os.symlink(target, os.path.join(root, link))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--mb", type=float, default=306)
    ap.add_argument("--files", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=20261215)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    total = int(args.mb * 1024 * 1024)
    big = [int(total * f) for f in (0.08, 0.10, 0.11)] if args.mb >= 100 else []
    rest = total - sum(big)
    small_count = args.files - len(big)
    empties = max(1, small_count // 100)
    sizes = [0] * empties
    weights = [rng.random() ** 3 + 0.01 for _ in range(small_count - empties)]
    scale = rest / sum(weights)
    sizes += [int(w * scale) for w in weights]
    sizes += big
    rng.shuffle(sizes)

    folders = ["", "Contents", "Contents/MacOS", "Contents/Resources",
               "Contents/Resources/données partagées", "Contents/Resources/modèles de projet",
               "Contents/Frameworks", "Contents/Frameworks/lib core", "Contents/Aide"]
    folders += [f"Contents/Resources/lot {i:02d}" for i in range(20)]
    written = 0
    text_written = 0
    for i, size in enumerate(sizes):
        folder = folders[i % len(folders)]
        # A third of the bytes, not of the files, is text: the running share
        # decides, so the few big files do not tip the balance.
        kind = "text" if 3 * text_written <= written else "bin"
        if kind == "text":
            text_written += size
        name = f"fichier {i:05d} é.{'txt' if kind == 'text' else 'dat'}" if i % 7 == 0 else \
            f"f{i:05d}.{'txt' if kind == 'text' else 'bin'}"
        path = os.path.join(args.out, folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if size and kind == "text":
                f.write(text_bytes(rng, size))
            elif size:
                f.write(rng.randbytes(size))
        written += size
    framework(rng, os.path.join(args.out, "Contents/Frameworks/Planif.framework"))
    print(f"{len(sizes)} files, {written / 1e6:.1f} MB ({100 * text_written / max(written, 1):.0f} % text) in {args.out}")


if __name__ == "__main__":
    main()
