#!/usr/bin/python3
"""Holds result documents (OS2_RESULT) to shell/result.schema.json.

validate-result.py FILE...: exit 0 when every file is one JSON document the
schema accepts, 1 (one line naming the file and the fault) when one is not,
77 when Debian's python3-jsonschema is not installed.
"""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("validate-result.py: python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "result.schema.json")


def main(files):
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    status = 0
    for name in files:
        try:
            with open(name, encoding="utf-8") as f:
                document = json.load(f)
            validator.validate(document)
        except (OSError, ValueError, jsonschema.ValidationError) as fault:
            print(f"{name}: {str(fault).splitlines()[0]}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
