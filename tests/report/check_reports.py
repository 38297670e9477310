#!/usr/bin/python3
"""Validates every report that the suite's runs kept (tests/support/report_file.h)
against the report schema, draft 2020-12, with Debian's python3-jsonschema.

    check_reports.py SCHEMA DIRECTORY

Fails when a report breaks the schema, when the schema accepts reports it
must refuse, or when the directory lacks a report of an update, a -r run, a
-R run, a --list run or a refused run. Exit 77 (skipped) without jsonschema.
"""
import copy
import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: the reports are not checked")
    sys.exit(77)


def refused(report):
    return report["status"] != 0 and report["module"] is None and report["steps"] == []


# What must be in the directory: a name and how to recognise it.
KINDS = {
    "an update that programmed": lambda r: r["run"] == "update" and any(
        s["programmed"] for s in r["segments"]),
    "a -r run": lambda r: r["run"] == "revisions" and r["moduleBefore"] is not None,
    "a -R run": lambda r: r["run"] == "reboot" and r["status"] == 0,
    "a --list run": lambda r: r["run"] == "list" and r["devices"],
    "a refused run": refused,
}


def main():
    schema_path, directory = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    schema = json.loads(schema_path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    paths = sorted(directory.glob("*.json")) if directory.is_dir() else []
    if not paths:
        print(f"no reports in {directory}: the runs that write them did not run")
        return 1
    failures = []
    reports = []
    for path in paths:
        try:
            report = json.loads(path.read_text())
        except ValueError as error:
            failures.append(f"{path.name}: no JSON: {error}")
            continue
        problems = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
        for problem in problems:
            where = "/".join(str(part) for part in problem.path) or "(top)"
            failures.append(f"{path.name}: {where}: {problem.message}")
        if not problems:
            reports.append(report)

    for kind, matches in KINDS.items():
        if not any(matches(report) for report in reports):
            failures.append(f"no valid report of {kind} among {len(paths)}")

    # The schema itself must refuse what a reader could not rely on.
    if reports:
        sample = reports[0]
        broken = []
        for change in (lambda r: r.pop("needsReboot"),
                       lambda r: r.__setitem__("lanboot", "yes"),
                       lambda r: r["segments"].pop(),
                       lambda r: r.__setitem__("started", "11/12/2026 17:03"),
                       lambda r: r.__setitem__("errors", ["failed"]),
                       lambda r: r.__setitem__("extra", 1)):
            mutated = copy.deepcopy(sample)
            change(mutated)
            if validator.is_valid(mutated):
                broken.append(mutated)
        if broken:
            failures.append(f"the schema accepts {len(broken)} broken reports")

    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"{len(paths)} reports valid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
