#!/usr/bin/env python3
"""Checks that every shared object a running program loaded belongs to a package that the
given Debian package pulls in: its Depends and Recommends, then their Depends and Pre-Depends
as installed here, virtual packages through their providers.
Usage: runtime_packages.py PACKAGE.deb LOADED_FILES.txt"""
import re
import subprocess
import sys

deb, loaded_list = sys.argv[1:3]


def names(field):
    """Every package a relation field names, alternatives included, without versions."""
    found = []
    for relation in field.split(","):
        for alternative in relation.split("|"):
            name = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alternative).strip().split(":")[0]
            if name:
                found.append(name)
    return found


installed = {}
providers = {}
query = subprocess.run(
    ["dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
    capture_output=True, text=True, check=True)
for line in query.stdout.splitlines():
    status, package, relations, provides = line.split("\t")
    if not status.startswith("ii"):
        continue
    installed[package] = names(relations)
    for virtual in names(provides):
        providers.setdefault(virtual, []).append(package)


def field(name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout


pulled = set()
pending = names(field("Depends") + "," + field("Recommends"))
while pending:
    name = pending.pop()
    if name in pulled:
        continue
    pulled.add(name)
    pending.extend(installed.get(name, []))
    pending.extend(providers.get(name, []))


def owners(paths):
    """The package of each path that dpkg knows, in one search."""
    search = subprocess.run(["dpkg", "-S", *paths], capture_output=True, text=True)
    found = {}
    for line in search.stdout.splitlines():
        packages, _, path = line.partition(": ")
        found[path] = packages.split(",")[0].split(":")[0].strip()
    return found


loaded = sorted(set(open(loaded_list).read().split()))
owner = owners(loaded)
# dpkg lists some files under /lib while the kernel reports them under /usr/lib.
moved = {path[len("/usr"):]: path for path in loaded if path not in owner and path.startswith("/usr/lib/")}
for path, package in owners(list(moved)).items() if moved else []:
    owner[moved[path]] = package

missing = {}
for path in loaded:
    package = owner.get(path)
    if package is None:
        print(f"note: {path} belongs to no package")
    elif package not in pulled:
        missing.setdefault(package, []).append(path)
for package, paths in sorted(missing.items()):
    print(f"{package} is not pulled in by the package, yet the application loaded {', '.join(paths)}")
sys.exit(1 if missing else 0)
