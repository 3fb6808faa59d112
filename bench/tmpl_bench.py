"""Times Python's Jinja2 on the list page that bench_tmpl_bench renders.

Same templates (bench/tmpl_list), same options (trim_blocks, lstrip_blocks,
autoescape for .html) and the same 300 rows. Prints milliseconds per render
from a warm cache; --print writes the page instead.
"""
import os
import sys
import timeit

import jinja2

HERE = os.path.dirname(os.path.abspath(__file__))


def data():
    statuses = ["Available", "Hold", "Sold Out"]
    rows = []
    for i in range(300):
        rows.append({
            "id": i + 1,
            "sku": "sku-%04d" % i,
            "name": "Product %d <Premium> & Co long name" % i,
            "qty": (i * 7) % 50,
            "price": i * 1.25 + 0.5,
            "cost": i * 0.333,
            "status": statuses[i % 3],
            "date": ("2026-01-%02d" % (i % 28 + 1)) if i % 5 else None,
            "vendor": 'Vendor "%d"' % (i % 10),
            "lot": "L-%d-%d" % (i, i % 7),
            "notes": "<b>note</b> %d" % i,
            "active": i % 2 == 0,
        })
    headers = ["id", "sku", "name", "qty", "price", "cost", "status", "date", "vendor", "lot", "notes", "active"]
    menu = [{"url": "/x%d" % i, "label": "Menu %d" % i, "active": i == 2} for i in range(6)]
    return {"rows": rows, "headers": headers, "menu": menu, "now": "2026-12-17 09:00"}


def main():
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(os.path.join(HERE, "tmpl_list")),
        autoescape=lambda n: n is None or n.endswith((".html", ".htm", ".xml", ".xhtml", ".svg")),
        trim_blocks=True,
        lstrip_blocks=True,
    )
    t = env.get_template("list.html")
    ctx = data()
    if "--print" in sys.argv:
        sys.stdout.write(t.render(ctx))
        return
    t.render(ctx)
    n = 200
    best = min(timeit.repeat(lambda: t.render(ctx), number=n, repeat=5)) / n
    print("jinja2 %s: %.3f ms per render" % (jinja2.__version__, best * 1000))


if __name__ == "__main__":
    main()
