#!/usr/bin/env python3
"""The JSON Schemas under docs/ against the examples, the catalogue and the capture host itself.

    check_schemas.py SOURCE-DIR CAPTURE-HOST

Every example validates; the class schema's destinations are the host's catalogue columns plus the three that
name the original file; and files the host refuses are refused by the schemas too, so that an editor warns
before the host does."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

source, host = sys.argv[1], sys.argv[2]
failures = []


def load(*parts):
    with open(os.path.join(source, *parts), encoding="utf-8") as f:
        return json.load(f)


class_schema = load("docs", "class.schema.json")
batch_schema = load("docs", "batch.schema.json")
for schema in (class_schema, batch_schema):
    jsonschema.Draft7Validator.check_schema(schema)
classes = jsonschema.Draft7Validator(class_schema)
batches = jsonschema.Draft7Validator(batch_schema)

example_class = load("examples", "invoice-class.json")
example_batch = load("examples", "invoice-batch.json")
for validator, document, name in ((classes, example_class, "invoice-class.json"),
                                  (batches, example_batch, "invoice-batch.json")):
    for error in validator.iter_errors(document):
        failures.append(f"{name} does not validate: {error.message} at {list(error.path)}")

home = tempfile.mkdtemp(prefix="qorvena-schemas-")
env = dict(os.environ, QORVENA_HOME=home)
env.pop("QORVENA_REGISTRY", None)


def run(*args, stdin=None):
    return subprocess.run([host, *args], input=stdin, capture_output=True, text=True, env=env)


columns = run("columns", "--format", "json")
keys = [c["key"] for c in json.loads(columns.stdout)]
destinations = class_schema["properties"]["links"]["items"]["properties"]["destination"]["enum"]
fixed = ["OriginalFolder", "OriginalFileName", "OriginalFileNameExt"]
if destinations != keys + fixed:
    failures.append("the class schema's destinations are not the catalogue's columns and the three fixed ones")

# Files the host refuses as files: the schemas refuse them too.
bad_classes = {
    "a number for a text": dict(example_class, serverName=5),
    "an unknown member": dict(example_class, server="x"),
    "no document class": {k: v for k, v in example_class.items() if k != "documentClass"},
    "a link type that does not exist": dict(example_class, links=[{"source": "A", "type": 7, "destination": "TPEC.PESID"}]),
    "a link without a destination": dict(example_class, links=[{"source": "A", "type": "indexField"}]),
    "an index field without a name": dict(example_class, indexFields=[{"table": "Lines"}]),
}
for what, document in bad_classes.items():
    if classes.is_valid(document):
        failures.append(f"class schema accepts {what}")
    result = run("class-import", "-", "--force", stdin=json.dumps(document))
    if result.returncode != 2:
        failures.append(f"capture-host class-import accepts {what}: {result.returncode} {result.stderr}")

if run("class-import", os.path.join(source, "examples", "invoice-class.json")).returncode != 0:
    failures.append("capture-host does not import the example class")
documents = example_batch["documents"]
bad_batches = {
    "no documents": {k: v for k, v in example_batch.items() if k != "documents"},
    "an empty list of documents": dict(example_batch, documents=[]),
    "an unknown member of a document": dict(example_batch, documents=[dict(documents[0], pages=3)]),
    "a table row that is no object": dict(example_batch, documents=[dict(documents[0], indexFields={"InvoiceLines": ["x"]})]),
    "an object for a batch field": dict(example_batch, batchFields={"OriginalFolder": {"a": 1}}),
}
for what, document in bad_batches.items():
    if batches.is_valid(document):
        failures.append(f"batch schema accepts {what}")
    result = run("release", "-", stdin=json.dumps(document))
    if result.returncode != 2:
        failures.append(f"capture-host release accepts {what}: {result.returncode} {result.stderr}")

subprocess.run(["rm", "-rf", home])
for failure in failures:
    print(failure)
print("schemas: " + ("FAILED" if failures else "ok"))
sys.exit(1 if failures else 0)
