#!/usr/bin/env python3
"""Runs whisper-cli on a fixture case without fallback and compares its JSON with the
reference transcription: language, segment times and token ids must match exactly."""
import json
import subprocess
import sys

cli, reference_dir, model, audio, language = sys.argv[1:6]
reference = json.load(open(f"{reference_dir}/{model}.{audio}/fp32/result.json"))
expected = reference["transcribe_en" if language == "en" else "transcribe_auto"]

run = subprocess.run([cli, "-m", f"{reference_dir}/models/{model}.bin", "-l", language, "--no-fallback",
                      "--json", f"{reference_dir}/audio/{audio}.wav"], capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"whisper-cli failed ({run.returncode}):\n{run.stderr}")
actual = json.loads(run.stdout)

problems = []
if actual["language"] != expected["language"]:
    problems.append(f"language {actual['language']!r}, expected {expected['language']!r}")
got, want = actual["segments"], expected["segments"]
if len(got) != len(want):
    problems.append(f"{len(got)} segments, expected {len(want)}")
for i, (g, w) in enumerate(zip(got, want)):
    if (g["t0"], g["t1"]) != (w["t0"], w["t1"]):
        problems.append(f"segment {i}: times {g['t0']}..{g['t1']}, expected {w['t0']}..{w['t1']}")
    if g["token_ids"] != w["token_ids"]:
        problems.append(f"segment {i}: tokens {g['token_ids']}, expected {w['token_ids']}")
    if g["text_hex"] != w["text_hex"]:
        problems.append(f"segment {i}: text {g['text']!r}, expected {w['text']!r}")
if problems:
    sys.exit("\n".join(problems))
print(f"{len(got)} segments match the reference")
