"""Renders the template cases given as JSON on stdin with Python's Jinja2.

Prints a JSON list: {"out": text} or {"error": "ExceptionType: message"} per case.
Escaping follows the file extension as the program sets it.
"""
import json
import sys

import jinja2

EXTENSIONS = (".html", ".htm", ".xml", ".xhtml", ".svg")


def autoescape(name):
    return name is None or name.endswith(EXTENSIONS)


def render(case):
    templates = dict(case["others"])
    templates[case["name"]] = case["source"]
    env = jinja2.Environment(
        loader=jinja2.DictLoader(templates),
        autoescape=autoescape,
        trim_blocks=case["trim"],
        lstrip_blocks=case["lstrip"],
        keep_trailing_newline=case["keep"],
    )
    try:
        return {"out": env.get_template(case["name"]).render(json.loads(case["context"]))}
    except Exception as e:  # every failure is reported, never raised
        return {"error": f"{type(e).__name__}: {e}"}


def main():
    cases = json.load(sys.stdin)
    json.dump([render(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
