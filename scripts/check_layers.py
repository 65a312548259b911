#!/usr/bin/env python3
"""Fails when a file includes a project header of a library its own target does not link.

Includes only run downward: a file may include headers of its own target and of the
targets that target links, directly or through the libraries it links. The link graph
and the folders each target owns come from CMake itself: the project is configured in
a throwaway build folder with a small hook that lists every target, its sources,
include folders and target_link_libraries entries at the end of the configure step.

Ownership of headers: a folder belongs to the libraries whose sources sit directly in
it (to the executables there when no library has sources in it). A headers-only
INTERFACE library owns the otherwise unowned folder its name ends with
(`proj_desktop` owns `.../desktop`, `proj_desktop_qt` owns `.../desktop/qt`).
Headers are checked in the context of their folder's owner, sources in the context of
each target that compiles them. Angle-bracket includes, headers generated into the
build folder and headers in folders no target owns are not checked.

Usage: check_layers.py [--cmake CMAKE] [--keep-build DIR] SOURCE_DIR [-- CMAKE_ARGS...]
Prints one line per violation and exits 1; prints nothing and exits 0 when clean;
exits 2 when the project cannot be configured.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict, deque
from dataclasses import dataclass, field

# Runs inside the configure step as CMAKE_PROJECT_INCLUDE. Each line of the output is
# <kind> TAB <target> TAB <value>.
HOOK = r"""
get_property(_check_layers_hooked GLOBAL PROPERTY CHECK_LAYERS_HOOKED)
if(NOT _check_layers_hooked)
  set_property(GLOBAL PROPERTY CHECK_LAYERS_HOOKED TRUE)

  function(_check_layers_targets directory out_var)
    get_property(_targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(_subdirectory IN LISTS _subdirectories)
      _check_layers_targets("${_subdirectory}" _more)
      list(APPEND _targets ${_more})
    endforeach()
    set(${out_var} "${_targets}" PARENT_SCOPE)
  endfunction()

  function(_check_layers_dump)
    _check_layers_targets("${CMAKE_SOURCE_DIR}" _targets)
    set(_text "")
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      get_target_property(_dir ${_target} SOURCE_DIR)
      string(APPEND _text "target\t${_target}\t${_type}\n")
      string(APPEND _text "dir\t${_target}\t${_dir}\n")
      foreach(_property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(_values ${_target} ${_property})
        if(_values)
          foreach(_value IN LISTS _values)
            string(APPEND _text "${_property}\t${_target}\t${_value}\n")
          endforeach()
        endif()
      endforeach()
      foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(_values ${_target} ${_property})
        if(NOT _values)
          continue()
        endif()
        foreach(_item IN LISTS _values)
          # $<LINK_ONLY:x>, $<BUILD_INTERFACE:x> and conditions around a name.
          string(REGEX REPLACE "^\\$<[^>]*:([^<>:]+(::[^<>:]+)?)>$" "\\1" _item "${_item}")
          if(TARGET "${_item}")
            get_target_property(_aliased "${_item}" ALIASED_TARGET)
            if(_aliased)
              set(_item "${_aliased}")
            endif()
          endif()
          string(APPEND _text "link\t${_target}\t${_item}\n")
        endforeach()
      endforeach()
    endforeach()
    file(WRITE "${CHECK_LAYERS_OUTPUT}" "${_text}")
  endfunction()

  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _check_layers_dump)
endif()
"""

LIBRARY_TYPES = {
    "STATIC_LIBRARY",
    "SHARED_LIBRARY",
    "MODULE_LIBRARY",
    "OBJECT_LIBRARY",
    "INTERFACE_LIBRARY",
}
COMPILED_TYPES = LIBRARY_TYPES | {"EXECUTABLE"}
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc", ".ipp")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


@dataclass
class Target:
    name: str
    type: str
    source_dir: str = ""
    sources: list = field(default_factory=list)
    include_dirs: list = field(default_factory=list)
    interface_include_dirs: list = field(default_factory=list)
    links: list = field(default_factory=list)


@dataclass(frozen=True)
class Violation:
    file: str
    line: int
    header: str
    owner: str
    context: str

    def __str__(self):
        return (f"{self.file}:{self.line}: includes {self.header} of {self.owner}, "
                f"which {self.context} does not link")


def configure(source_dir, build_dir, cmake, extra_args):
    """Configures the project with the dump hook; returns the dump's text."""
    hook = os.path.join(build_dir, "check_layers_hook.cmake")
    dump = os.path.join(build_dir, "check_layers_targets.txt")
    with open(hook, "w", encoding="utf-8") as out:
        out.write(HOOK)
    command = [cmake, "-S", source_dir, "-B", os.path.join(build_dir, "build"),
               f"-DCMAKE_PROJECT_INCLUDE={hook}", f"-DCHECK_LAYERS_OUTPUT={dump}",
               "-Wno-dev", *extra_args]
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, check=False)
    except OSError as error:
        sys.stderr.write(f"check_layers: cannot run {cmake}: {error}\n")
        return None
    if result.returncode != 0 or not os.path.isfile(dump):
        sys.stderr.write(result.stdout)
        sys.stderr.write(f"check_layers: configuring {source_dir} failed\n")
        return None
    with open(dump, encoding="utf-8") as lines:
        return lines.read()


def unwrap_path(value):
    """The path inside $<BUILD_INTERFACE:...>; None for other generator expressions."""
    match = re.fullmatch(r"\$<(?:BUILD_INTERFACE|BUILD_LOCAL_INTERFACE):(.*)>", value)
    if match:
        value = match.group(1)
    return None if "$<" in value else value


def parse_targets(dump):
    targets = {}
    for row in dump.splitlines():
        parts = row.split("\t", 2)
        if len(parts) != 3:
            continue
        kind, name, value = parts
        if kind == "target":
            targets[name] = Target(name, value)
            continue
        target = targets.get(name)
        if target is None:
            continue
        if kind == "dir":
            target.source_dir = value
        elif kind == "link":
            # A condition the hook could not take apart: keep the name it guards.
            match = re.fullmatch(r"\$<.*:([\w.+\-]+(?:::[\w.+\-]+)?)>", value)
            target.links.append(match.group(1) if match else value)
        else:
            path = unwrap_path(value)
            if path is None or not path:
                continue
            path = os.path.realpath(os.path.join(target.source_dir, path))
            if kind == "SOURCES":
                target.sources.append(path)
            elif kind == "INCLUDE_DIRECTORIES":
                target.include_dirs.append(path)
            elif kind == "INTERFACE_INCLUDE_DIRECTORIES":
                target.interface_include_dirs.append(path)
    return {name: t for name, t in targets.items() if t.type in COMPILED_TYPES}


class Tree:
    """The source folder minus build folders placed inside it."""

    def __init__(self, root, build_dir):
        self.root = os.path.realpath(root)
        self.build_dir = os.path.realpath(build_dir)

    def contains(self, path):
        """True for the tree's files and folders that lie outside every build folder."""
        if not is_within(path, self.root) or is_within(path, self.build_dir):
            return False
        # Build folders inside the source folder (build/, build-asan/, ...).
        folder = path if os.path.isdir(path) else os.path.dirname(path)
        while is_within(folder, self.root) and folder != self.root:
            if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
                return False
            folder = os.path.dirname(folder)
        return True

    def relative(self, path):
        return os.path.relpath(path, self.root)


def is_within(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def folder_owners(targets, tree):
    """Maps each folder to the targets owning its headers."""
    libraries = defaultdict(set)
    executables = defaultdict(set)
    for target in targets.values():
        kind = libraries if target.type in LIBRARY_TYPES else executables
        for source in target.sources:
            if tree.contains(source):
                kind[os.path.dirname(source)].add(target.name)
    owners = {folder: set(names) for folder, names in executables.items()}
    owners.update({folder: set(names) for folder, names in libraries.items()})
    for target in targets.values():
        if target.type == "INTERFACE_LIBRARY" and not any(
                tree.contains(s) for s in target.sources):
            folder = folder_named_after(target, tree, owners)
            if folder:
                owners.setdefault(folder, set()).add(target.name)
    return owners


def folder_named_after(target, tree, owners):
    """The one unowned header folder a headers-only library's name ends with."""
    roots = [target.source_dir, *target.interface_include_dirs]
    candidates = set()
    for root in roots:
        root = os.path.realpath(root)
        if not tree.contains(root):
            continue
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders if not d.startswith(".")]
            if not tree.contains(folder):
                subfolders[:] = []
                continue
            if folder not in owners and any(f.endswith(HEADER_SUFFIXES) for f in files):
                candidates.add(folder)
    def distance(folder):
        return len(os.path.relpath(folder, target.source_dir).split(os.sep))

    words = re.split(r"[_\-]", target.name)
    for start in range(1, len(words)):
        tail = words[start:]
        matches = [
            folder for folder in candidates
            if tree.relative(folder).split(os.sep)[-len(tail):] == tail
            or os.path.basename(folder) == "_".join(tail)
        ]
        if matches:
            # The match nearest to the CMakeLists.txt defining the library.
            nearest = min(distance(folder) for folder in matches)
            closest = [folder for folder in matches if distance(folder) == nearest]
            return closest[0] if len(closest) == 1 else None
    return None


def link_closure(targets, names):
    """Every project target reachable from names through link entries, names included."""
    seen = set(names)
    queue = deque(names)
    while queue:
        for linked in targets[queue.popleft()].links:
            if linked in targets and linked not in seen:
                seen.add(linked)
                queue.append(linked)
    return seen


def search_folders(targets, context, closure):
    folders = []
    for name in sorted(context):
        folders += targets[name].include_dirs + targets[name].interface_include_dirs
    for name in sorted(closure - context):
        folders += targets[name].interface_include_dirs
    # Last: folders the compiler would not search; a header found only there still
    # names the library the file reaches for.
    for name in sorted(targets):
        folders += targets[name].include_dirs + targets[name].interface_include_dirs
    return list(dict.fromkeys(folders))


def resolve(include, including_file, folders):
    for folder in [os.path.dirname(including_file), *folders]:
        candidate = os.path.join(folder, include)
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    return None


def quoted_includes(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as lines:
            for number, line in enumerate(lines, 1):
                match = INCLUDE_LINE.match(line)
                if match:
                    yield number, match.group(1)
    except OSError:
        return


def files_to_check(targets, owners, tree):
    """(file, context target names) pairs: sources per target, the rest per folder owner."""
    checks = []
    compiled = set()
    for target in targets.values():
        for source in target.sources:
            if tree.contains(source) and os.path.isfile(source):
                checks.append((source, frozenset([target.name])))
                compiled.add(source)
    for folder, names in owners.items():
        try:
            entries = sorted(os.listdir(folder))
        except OSError:
            continue
        for entry in entries:
            path = os.path.join(folder, entry)
            if path in compiled or not os.path.isfile(path):
                continue
            if entry.endswith(HEADER_SUFFIXES) or entry.endswith(SOURCE_SUFFIXES):
                checks.append((path, frozenset(names)))
    return checks


def check(targets, tree):
    owners = folder_owners(targets, tree)
    violations = set()
    for path, context in files_to_check(targets, owners, tree):
        closure = link_closure(targets, context)
        folders = search_folders(targets, context, closure)
        for number, include in quoted_includes(path):
            header = resolve(include, path, folders)
            if header is None or not tree.contains(header):
                continue
            header_owners = owners.get(os.path.dirname(header), set())
            if not header_owners or header_owners & closure:
                continue
            violations.add(Violation(tree.relative(path), number, tree.relative(header),
                                     " or ".join(sorted(header_owners)),
                                     " or ".join(sorted(context))))
    return sorted(violations, key=lambda v: (v.file, v.line, v.header))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source_dir")
    parser.add_argument("cmake_args", nargs="*", help="extra configure arguments, after --")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--keep-build", metavar="DIR",
                        help="configure in DIR and keep it (default: a temporary folder)")
    args = parser.parse_args(argv)
    source_dir = os.path.realpath(args.source_dir)

    if args.keep_build:
        os.makedirs(args.keep_build, exist_ok=True)
        return run(source_dir, os.path.realpath(args.keep_build), args)
    with tempfile.TemporaryDirectory(prefix="check_layers.") as build_dir:
        return run(source_dir, build_dir, args)


def run(source_dir, build_dir, args):
    dump = configure(source_dir, build_dir, args.cmake, args.cmake_args)
    if dump is None:
        return 2
    targets = parse_targets(dump)
    if not targets:
        sys.stderr.write("check_layers: the project defines no targets\n")
        return 2
    violations = check(targets, Tree(source_dir, build_dir))
    for violation in violations:
        print(violation)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
