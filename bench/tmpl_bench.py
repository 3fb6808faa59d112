"""Times Python's Jinja2 on the list and orders pages that bench_tmpl_bench renders.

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


def orders_data():
    statuses = ["Pending", "Paid", "Shipped", "On Hold", "Delivered"]
    orders = []
    for i in range(200):
        lines = [{"sku": "sku-%03d" % ((i * 7 + k) % 90), "qty": (i + k) % 6 + 1} for k in range(i % 4 + 1)]
        total = round(sum(l["qty"] for l in lines) * 19.5 + (i % 9) * 0.25, 2)
        orders.append({
            "id": "ORD-%04d" % (i + 1),
            "date": ("2026-%02d-%02d" % (i % 12 + 1, i % 28 + 1)) if i % 7 else None,
            "customer": "  Customer %d & <Sons>  " % i,
            "email": ("Buyer%d@Example.COM" % i) if i % 3 else "",
            "status": statuses[i % 5],
            "lines": lines,
            "total": total,
            "paid": total if i % 4 == 0 else (round(total / 2, 2) if i % 4 == 1 else 0.0),
            "tags": ["b%d" % (i % 3), "a<%d>" % (i % 5)],
            "ship": ["usps priority", "", None, "ups ground"][i % 4],
            "notes": "<i>Call</i> before shipping order %d, please, it is a long note" % i,
            "overdue": i % 6 == 0,
        })
    headers = ["order", "date", "customer", "status", "lines", "products", "vials", "total", "paid", "due",
               "tags", "ship_by"]
    menu = [{"url": "/x%d" % i, "label": "Menu %d" % i, "active": i == 2} for i in range(6)]
    return {"orders": orders, "headers": headers, "menu": menu, "now": "2026-12-17 09:00",
            "title": "Orders <all>"}


def main():
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(os.path.join(HERE, "tmpl_list")),
        autoescape=lambda n: n is None or n.endswith((".html", ".htm", ".xml", ".xhtml", ".svg")),
        trim_blocks=True,
        lstrip_blocks=True,
    )
    pages = [("list.html", data()), ("orders.html", orders_data())]
    if "--print" in sys.argv:
        name = sys.argv[sys.argv.index("--print") + 1] if len(sys.argv) > sys.argv.index("--print") + 1 else "list.html"
        sys.stdout.write(env.get_template(name).render(dict(pages)[name]))
        return
    for name, ctx in pages:
        t = env.get_template(name)
        t.render(ctx)
        n = 200
        best = min(timeit.repeat(lambda: t.render(ctx), number=n, repeat=5)) / n
        print("jinja2 %s %s: %.3f ms per render" % (jinja2.__version__, name, best * 1000))


if __name__ == "__main__":
    main()
