"""Checks Kubernetes manifests offline against schemas.json beside this file: every
document must be a Job, PersistentVolumeClaim or ConfigMap made only of the fields the
recipe uses, each of its API type. Prints one line per fault and exits 1 if any.

    python3 check_manifests.py FILE.yaml...
"""
import json
import pathlib
import sys

import jsonschema
import yaml

KINDS = ("Job", "PersistentVolumeClaim", "ConfigMap")
schemas = json.loads((pathlib.Path(__file__).parent / "schemas.json").read_text())
faults = []
for path in sys.argv[1:]:
    for number, document in enumerate(yaml.safe_load_all(pathlib.Path(path).read_text())):
        kind = document.get("kind") if isinstance(document, dict) else None
        if kind not in KINDS:
            faults.append(f"{path}: document {number}: no schema for kind {kind!r}")
            continue
        schema = dict(schemas, **{"$ref": f"#/$defs/{kind}"})
        for error in jsonschema.Draft202012Validator(schema).iter_errors(document):
            where = "/".join(str(part) for part in error.absolute_path)
            faults.append(f"{path}: {kind} at /{where}: {error.message}")
print("\n".join(faults) or f"{len(sys.argv) - 1} files valid")
sys.exit(1 if faults else 0)
