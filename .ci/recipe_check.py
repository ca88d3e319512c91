#!/usr/bin/env python3
"""Checks the Yocto recipe for the faults package QA and oelint-adv report,
which neither bitbake nor oelint-adv can be run here to find:

  split      PACKAGES =+ puts the decoder, the simulator and the stand-ins
             before ${PN}-dev, which would take their .so files (dev-elf);
             no PACKAGE_BEFORE_PN, no INSANE_SKIP, no package but -dev
             depending on -dev (dev-deps)
  source     no S line; SRC_URI a git URL with protocol= and branch= and a
             SRCREV of 40 hex digits that is a commit of this repository
             with the recipe's version, or a tarball with its sha256sum;
             no AUTOREV
  metadata   SUMMARY (80 characters at most), DESCRIPTION, HOMEPAGE
             (https://), SECTION (lower case), LICENSE, LIC_FILES_CHKSUM
  platform   system-platform in the target's PACKAGECONFIG, the stand-ins
             (an empty PACKAGECONFIG) for native and nativesdk
  style      oelint-adv's: variables in its order, no tab, no trailing
             space, continuation lines indented by 4 spaces, :append first
             of the overrides and its value starting with a space, += values
             not, no hard-coded /usr or /etc path, one newline at the end,
             no two blank lines running

  .ci/recipe_check.py [RECIPE]      exits 1 and lists the faults found

  .ci/recipe_check.py --installed PREFIX RECIPE
             every unversioned shared library (lib*.so, not a link) that an
             install put under PREFIX (/usr of a staging folder) falls in
             one of the split packages' FILES, before ${PN}-dev would take it
"""
import fnmatch
import glob
import os
import re
import subprocess
import sys

ORDER = ["SUMMARY", "DESCRIPTION", "AUTHOR", "HOMEPAGE", "BUGTRACKER", "SECTION", "LICENSE",
         "LIC_FILES_CHKSUM", "DEPENDS", "PROVIDES", "PV", "SRC_URI", "SRCREV", "S", "inherit",
         "PACKAGECONFIG", "EXTRA_QMAKEVARS_POST", "EXTRA_OECONF", "PACKAGE_ARCH", "PACKAGES",
         "FILES", "RDEPENDS", "RRECOMMENDS", "RSUGGESTS", "RPROVIDES", "RCONFLICTS",
         "BBCLASSEXTEND"]
HARD_CODED = re.compile(r"(?<![\w}])/(usr|etc|var|lib|bin|sbin)(/|\b)")


def statements(lines):
    """(line number, name with overrides, operator, value) of each assignment,
    continuation lines joined."""
    result = []
    i = 0
    while i < len(lines):
        line = lines[i]
        start = i
        while line.endswith("\\") and i + 1 < len(lines):
            i += 1
            line = line[:-1] + "\n" + lines[i]
        i += 1
        m = re.match(r'^([A-Za-z_][\w${}:.\-\[\]]*)\s*(\?\?=|\?=|:=|\+=|=\+|\.=|=\.|=)\s*"(.*)"\s*$',
                     line, re.S)
        if m:
            result.append((start + 1, m.group(1), m.group(2), m.group(3)))
        elif line.startswith("inherit "):
            result.append((start + 1, "inherit", "", line[len("inherit "):]))
    return result


FOLDERS = {"${bindir}": "bin", "${libdir}": "lib", "${includedir}": "include",
           "${datadir}": "share", "${mandir}": "share/man"}


def installed(prefix, recipe):
    lines = open(recipe, encoding="utf-8").read().split("\n")
    values = {name: value for _, name, _, value in statements(lines)}
    packages = next((value.split() for _, name, operator, value in statements(lines)
                     if name == "PACKAGES" and operator == "=+"), [])
    patterns = []
    for package in packages:
        for pattern in values.get("FILES:" + package, "").split():
            for variable, folder in FOLDERS.items():
                pattern = pattern.replace(variable, folder)
            patterns.append(pattern)
    faults = []
    for folder, _, files in os.walk(prefix):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, prefix)
            if not name.endswith(".so") or os.path.islink(path):
                continue
            if not any(fnmatch.fnmatch(relative, p) or relative.startswith(p + "/") for p in patterns):
                faults.append("%s: %s is in no split package: ${PN}-dev would take it (dev-elf)"
                              % (recipe, relative))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if sys.argv[1:2] == ["--installed"]:
        return installed(sys.argv[2], sys.argv[3])
    recipes = sys.argv[1:] or glob.glob("packaging/yocto/recipes-*/*/*.bb")
    faults = []
    for recipe in recipes:
        faults += check(recipe)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("recipe check: %s: no fault found" % ", ".join(recipes))
    return 0


def check(recipe):
    faults = []

    def fault(line, text):
        faults.append("%s:%s: %s" % (recipe, line, text))

    text = open(recipe, encoding="utf-8").read()
    lines = text.split("\n")
    if not text.endswith("\n") or text.endswith("\n\n"):
        fault(len(lines), "the file should end with one newline (oelint.newline.eof)")
    lines = lines[:-1]
    for number, line in enumerate(lines, 1):
        if "\t" in line:
            fault(number, "a tab (oelint.tabs.notabs)")
        if line != line.rstrip():
            fault(number, "a space at the end of the line (oelint.spaces.lineend)")
        if number > 1 and not line and not lines[number - 2]:
            fault(number, "two blank lines running (oelint.newline.consecutive)")
    # Continuation lines share one indent of at least 4 spaces; the closing
    # quote may stand alone.
    number = 0
    while number < len(lines):
        if re.match(r"^[A-Za-z_].*=\s*\"", lines[number]) and lines[number].endswith("\\"):
            indents = set()
            number += 1
            while number < len(lines):
                line = lines[number]
                if line.strip() != '"':
                    indent = len(line) - len(line.lstrip(" "))
                    indents.add(indent)
                    if indent < 4:
                        fault(number + 1, "a continuation line indented by less than 4 spaces "
                              "(oelint.vars.multilineident)")
                if not line.endswith("\\"):
                    break
                number += 1
            if len(indents) > 1:
                fault(number + 1, "continuation lines of different indents (oelint.vars.multilineident)")
        number += 1

    assignments = statements(lines)
    values = {}
    for number, name, operator, value in assignments:
        values.setdefault(name, []).append((number, operator, value))

    # Order: each variable's first assignment after those before it in the list.
    last = -1
    last_name = None
    for number, name, operator, value in assignments:
        base = name.split(":")[0].split("[")[0]
        if base in ORDER:
            index = ORDER.index(base)
            if index < last:
                fault(number, "%s set after %s (oelint.var.order)" % (base, last_name))
            elif index > last:
                last, last_name = index, base
        parts = name.split(":")
        if any(p in ("append", "prepend", "remove") for p in parts[2:]):
            fault(number, "%s: :append, :prepend and :remove come before other overrides "
                  "(oelint.vars.overrideappend)" % name)
        if ":append" in name and not value.startswith(" "):
            fault(number, "%s's value should start with a space (oelint.vars.listappend)" % name)
        if operator == "+=" and value.startswith(" "):
            fault(number, "%s's value needs no leading space (oelint.vars.notneededspace)" % name)
        if HARD_CODED.search(value) and base not in ("HOMEPAGE", "BUGTRACKER", "SRC_URI", "AUTHOR"):
            fault(number, "a hard-coded path in %s: use ${bindir}, ${libdir}, ... (oelint.vars.pathhardcode)" % name)
        if "AUTOREV" in value:
            fault(number, "AUTOREV: the source is not pinned (oelint.vars.autorev)")
        if base == "INSANE_SKIP":
            fault(number, "INSANE_SKIP hides a QA fault (oelint.vars.insaneskip)")
        if base == "S":
            fault(number, "an S line: ${WORKDIR}/git is fatal on current releases, the default is right")
        if base == "PACKAGE_BEFORE_PN":
            fault(number, "PACKAGE_BEFORE_PN: split with PACKAGES =+ instead")
        if base.startswith("RDEPENDS") and not name.endswith("-dev") and \
                re.search(r"(^|\s)\$\{PN\}-dev(\s|$)", value):
            fault(number, "%s depends on ${PN}-dev (dev-deps)" % name)

    def single(name):
        entries = values.get(name, [])
        return entries[0][2] if entries else None

    for name in ("SUMMARY", "DESCRIPTION", "HOMEPAGE", "LICENSE", "SRC_URI", "SECTION",
                 "LIC_FILES_CHKSUM"):
        if single(name) is None:
            fault(0, "%s is not set (oelint.var.mandatoryvar)" % name)
    summary = single("SUMMARY") or ""
    if len(summary) > 80:
        fault(0, "SUMMARY is longer than 80 characters (oelint.vars.summary80chars)")
    if not (single("HOMEPAGE") or "").startswith("https://"):
        fault(0, "HOMEPAGE should start with https:// (oelint.vars.homepageprefix)")
    section = single("SECTION") or ""
    if section != section.lower():
        fault(0, "SECTION should be lower case (oelint.vars.sectionlowercase)")

    # The split: before -dev, as PACKAGES =+.
    splits = [v for v in values.get("PACKAGES", []) if v[1] == "=+"]
    wanted = ["${PN}-tools", "${PN}-sim", "${PN}-host-platform"]
    if not splits or splits[0][2].split() != wanted:
        fault(0, 'PACKAGES =+ "%s" should put the splits before ${PN}-dev' % " ".join(wanted))
    if [v for v in values.get("PACKAGES", []) if v[1] != "=+"]:
        fault(0, "PACKAGES is set, not prepended to: ${PN}-dev would come first")
    for package in wanted:
        if single("FILES:" + package) is None:
            fault(0, "FILES:%s is not set" % package)

    # The source.
    src_uri = (single("SRC_URI") or "").split()
    version = re.match(r".*_([0-9][^_]*)\.bb$", recipe)
    version = version.group(1) if version else None
    if src_uri and src_uri[0].startswith("git://"):
        options = dict(o.split("=", 1) for o in src_uri[0].split(";")[1:] if "=" in o)
        if "protocol" not in options or "branch" not in options:
            fault(0, "the git SRC_URI needs protocol= and branch= (oelint.vars.srcurioptions)")
        srcrev = single("SRCREV") or ""
        if not re.fullmatch(r"[0-9a-f]{40}", srcrev):
            fault(0, "SRCREV is not a pinned commit: %r" % srcrev)
        else:
            header = subprocess.run(["git", "show", srcrev + ":include/res_mgr_intf.h"],
                                    capture_output=True, text=True)
            if header.returncode != 0:
                fault(0, "SRCREV %s is no commit of this repository" % srcrev)
            else:
                parts = dict(re.findall(r"#define RES_MGR_INTF_VERSION_(MAJOR|MINOR|PATCH) (\d+)",
                                        header.stdout))
                pinned = "%s.%s.%s" % (parts.get("MAJOR"), parts.get("MINOR"), parts.get("PATCH"))
                if pinned != version:
                    fault(0, "SRCREV %s is version %s, the recipe %s" % (srcrev, pinned, version))
    elif src_uri:
        if "SRC_URI[sha256sum]" not in values:
            fault(0, "the tarball has no SRC_URI[sha256sum] (oelint.vars.srcurichecksum)")
    else:
        fault(0, "SRC_URI is empty")

    # The platform: the device's for the target, the stand-ins for the build host and SDKs.
    if "system-platform" not in (single("PACKAGECONFIG") or "").split():
        fault(0, "a target build should use the system's platform (PACKAGECONFIG system-platform)")
    for variant in ("class-native", "class-nativesdk"):
        setting = single("PACKAGECONFIG:" + variant)
        if setting is None or "system-platform" in setting.split():
            fault(0, "PACKAGECONFIG:%s should keep the stand-ins (no system-platform)" % variant)
    return faults


if __name__ == "__main__":
    sys.exit(main())
