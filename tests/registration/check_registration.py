"""Checks what ctest knows of every test: each has a TIMEOUT of its own (the runner's
default would let a hung test hold CI for long), and the long run is excluded from the
sanitizer pass (`ctest -LE no-asan`). Arguments: the ctest program and the build folder."""
import json
import re
import subprocess
import sys

LONGEST = 900  # seconds; the long run's limit


def main(ctest, build):
    shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True, timeout=100)
    tests = json.loads(shown.stdout)["tests"]
    faults = []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        timeout = properties.get("TIMEOUT")
        if timeout is None or not 0 < float(timeout) <= LONGEST:
            faults.append(f"{test['name']}: TIMEOUT {timeout!r}, wanted one of at most {LONGEST} s")
        labels = properties.get("LABELS", [])
        if any(re.search("long", label) for label in labels) and \
                not any(re.search("no-asan", label) for label in labels):
            faults.append(f"{test['name']}: labels {labels} let the sanitizer pass run it")
        # A property list split apart turns its values into property names.
        for name in properties:
            if not re.fullmatch("[A-Z_]+", name):
                faults.append(f"{test['name']}: stray property {name!r}")
    if not tests:
        faults.append("ctest lists no tests")
    for fault in faults:
        print(fault)
    print(f"{len(tests)} tests read, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
