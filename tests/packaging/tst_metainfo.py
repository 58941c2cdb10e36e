#!/usr/bin/env python3
"""The software-centre record as AppStream's own validator judges it (offline), and as it has
to agree with the rest of the project: its newest release is the project's version, its
screenshots are ones scripts/screenshots.sh renders, and it provides the media types the
desktop entry opens.
Usage: tst_metainfo.py <source folder>"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

source = sys.argv[1]
desktop_dir = f"{source}/src/app/desktop"
record = f"{desktop_dir}/app.kavrin.Kavrin.metainfo.xml"
problems = []

validation = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", record],
                            capture_output=True, text=True)
print(validation.stdout + validation.stderr)
if validation.returncode != 0:
    problems.append(f"appstreamcli validate failed ({validation.returncode})")
for line in validation.stdout.splitlines():
    if re.match(r"^[EW]: ", line):
        problems.append(f"appstreamcli: {line}")

component = ET.parse(record).getroot()

project = open(f"{source}/CMakeLists.txt").read()
version = re.search(r"^project\(Kavrin VERSION ([0-9.]+)", project, re.M).group(1)
releases = [r.get("version") for r in component.findall("releases/release")]
if not releases or releases[0] != version:
    problems.append(f"newest release listed is {releases[:1]}, the project is {version}")

shots = set(re.findall(r'shot\(QStringLiteral\("([^"]+)"\)\)', open(f"{source}/tests/app/screenshots.cpp").read()))
for image in component.findall("screenshots/screenshot/image"):
    name = re.sub(r"-(light|dark)\.png$", "", image.text.rsplit("/", 1)[-1])
    if name not in shots:
        problems.append(f"screenshot {image.text} is none that scripts/screenshots.sh renders")
if component.find("screenshots/screenshot[@type='default']") is None:
    problems.append("no default screenshot")

launchable = component.find("launchable[@type='desktop-id']").text
entry = open(f"{desktop_dir}/{launchable}").read()
entry_types = set(filter(None, re.search(r"^MimeType=(.*)$", entry, re.M).group(1).split(";")))
provided = {m.text for m in component.findall("provides/mediatype")}
if entry_types != provided:
    problems.append(f"the entry opens {sorted(entry_types)}, the record provides {sorted(provided)}")

for problem in problems:
    print(f"FAIL: {problem}")
sys.exit(1 if problems else 0)
