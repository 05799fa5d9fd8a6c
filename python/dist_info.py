"""Writes the package metadata of the build tree (METADATA and
entry_points.txt in a .dist-info folder) from pyproject.toml, as an
installed package has them: what finds its plugins through entry points
(Pygments looking up the lexer `vorda`) finds the package's in the build
tree as it does in an installation.

    dist_info.py PYPROJECT DIST_INFO_FOLDER
"""

import pathlib
import sys
import tomllib


def main(pyproject: str, folder: str) -> None:
    project = tomllib.loads(pathlib.Path(pyproject).read_text(encoding="utf-8"))["project"]
    target = pathlib.Path(folder)
    target.mkdir(parents=True, exist_ok=True)
    (target / "METADATA").write_text(
        f"Metadata-Version: 2.1\nName: {project['name']}\nVersion: {project['version']}\n", encoding="utf-8")
    groups = {"console_scripts": project.get("scripts", {}), **project.get("entry-points", {})}
    lines = []
    for group, points in groups.items():
        if points:
            lines += [f"[{group}]", *(f"{name} = {value}" for name, value in points.items()), ""]
    (target / "entry_points.txt").write_text("\n".join(lines), encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
