"""Validates output lines against the published schemas, for the test support's co-process.

Usage: validate_lines.py SCHEMA_DIR. Each input line is "SCHEMA-NAME<TAB>LINE"; each gets one answer
line: "ok", or "invalid " and the reason on one line.
"""
import json
import pathlib
import sys
import warnings

import jsonschema

warnings.simplefilter("ignore", DeprecationWarning)


def load_validators(directory):
    schemas = {}
    for path in sorted(pathlib.Path(directory).glob("*.schema.json")):
        schemas[path.name[: -len(".schema.json")]] = json.loads(path.read_text())
    for schema in schemas.values():
        jsonschema.Draft202012Validator.check_schema(schema)
    try:
        # jsonschema 4.18 and later resolve references through a registry.
        from referencing import Registry, Resource

        registry = Registry().with_resources(
            (schema["$id"], Resource.from_contents(schema)) for schema in schemas.values())
        return {name: jsonschema.Draft202012Validator(schema, registry=registry) for name, schema in schemas.items()}
    except ImportError:
        store = {schema["$id"]: schema for schema in schemas.values()}
        return {
            name: jsonschema.Draft202012Validator(
                schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))
            for name, schema in schemas.items()
        }


def problem(validator, line):
    try:
        value = json.loads(line)
    except ValueError as e:
        return "not JSON: %s" % e
    errors = list(validator.iter_errors(value))
    if not errors:
        return None
    return "; ".join(sorted(set(reason for error in errors for reason in explain(error))))


def explain(error):
    """The reasons for one failure. For a "oneOf" that no branch matched, the reasons of the branch
    that came closest (fewest failures, those on a distinguishing constant counting last), so that a
    misspelt key is named instead of "not valid under any of the given schemas"."""
    if not error.context:
        where = "/".join(str(p) for p in error.absolute_path) or "the line"
        return ["%s: %s" % (where, error.message)]
    branches = {}
    for inner in error.context:
        branches.setdefault(inner.relative_schema_path[0], []).append(inner)
    closest = min(branches.values(), key=lambda b: (len(b), sum(e.validator == "const" for e in b)))
    return [reason for inner in closest for reason in explain(inner)]


def main():
    validators = load_validators(sys.argv[1])
    for request in sys.stdin:
        name, _, line = request.rstrip("\n").partition("\t")
        if name not in validators:
            answer = "no schema named %r" % name
        else:
            answer = problem(validators[name], line)
        print("ok" if answer is None else "invalid " + answer.replace("\n", " "), flush=True)


main()
