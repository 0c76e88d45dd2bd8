"""The Python example's DovedResult holds the names and numbers of the
header's enum DovedResult, no more and no fewer.

    python_enum_test.py <header> <examples/python-host/host.py>
"""
import importlib.util
import re
import sys


def header_enum(path):
    text = open(path, encoding="utf-8").read()
    body = re.search(r"enum DovedResult \{(.*?)\};", text, re.DOTALL).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.DOTALL)
    return {name: int(value) for name, value in re.findall(r"(DOVED_\w+)\s*=\s*(-?\d+)", body)}


def example_enum(path):
    spec = importlib.util.spec_from_file_location("python_host", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    # With the names that share a number (iterating an enum skips them).
    return {name: member.value for name, member in module.DovedResult.__members__.items()}


def main(header, example):
    expected, found = header_enum(header), example_enum(example)
    if not expected:
        print(f"FAILED: no enum DovedResult read from {header}")
        return 1
    if expected != found:
        missing = {k: v for k, v in expected.items() if found.get(k) != v}
        extra = {k: v for k, v in found.items() if expected.get(k) != v}
        print(f"FAILED: the Python host's DovedResult differs from the header: header has {missing}, example {extra}")
        return 1
    print(f"{len(expected)} names: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
