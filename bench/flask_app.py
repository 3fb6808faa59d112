"""The reference server of the pipeline benchmark: Flask under waitress doing
the work the program does for its not-found and sign-in pages.

- the same template files (resources/templates) through Jinja2, with the
  program's page context stubbed where it has no database behind it (the
  person, menus, the copyright line), so the page is the same;
- the database reads of the page context: the settings (every row of the
  meta table), the list view preference, whether there are lots, from the
  same SQLite file, on a connection kept per thread;
- the same hooks: the address and own-host checks, the sign-in gate's
  question to the database, a session cookie carrying the form code, the
  form code put into each posting form, a fresh nonce on each script tag,
  and the security headers.

GET /__statements answers the number of SQLite statements run so far.

Usage: flask_app.py RESOURCES DATABASE PORT MODE   (MODE: local | server)
"""
import hashlib
import os
import re
import secrets
import sqlite3
import sys
import threading
import time

from flask import Flask, abort, g, render_template, request, session, url_for
import logging

from waitress import serve

RESOURCES, DATABASE, PORT, MODE = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
SERVER = MODE == "server"

app = Flask(__name__, template_folder=os.path.join(RESOURCES, "templates"),
            static_folder=os.path.join(RESOURCES, "static"))
app.secret_key = secrets.token_bytes(32)
# The program's template options.
app.jinja_env.trim_blocks = True
app.jinja_env.lstrip_blocks = True
app.config.update(SESSION_COOKIE_NAME="kr_session", SESSION_COOKIE_SAMESITE="Lax",
                  SESSION_COOKIE_SECURE=SERVER, SESSION_COOKIE_HTTPONLY=True)

CSP = ("default-src 'self'; script-src 'self' 'nonce-{nonce}'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
       "base-uri 'self'; form-action 'self'; frame-ancestors 'self'")
ROBOTS = "noindex, nofollow, noarchive, noai, noimageai"
POST_FORM = re.compile(rb"""(<form\b[^>]*\bmethod\s*=\s*["']?post["']?[^>]*>)""", re.I)
SCRIPT_TAG = re.compile(rb"<script\b(?![^>]*\bnonce=)", re.I)

# ---- the database: one connection per thread, every statement counted ----

_local = threading.local()
_statements = [0]
_count_lock = threading.Lock()


def _count(_sql):
    with _count_lock:
        _statements[0] += 1


def db():
    c = getattr(_local, "conn", None)
    if c is None:
        c = sqlite3.connect(DATABASE, isolation_level=None, check_same_thread=False)
        c.set_trace_callback(_count)
        _local.conn = c
    return c


def get_meta(c, key):
    row = c.execute("SELECT v FROM meta WHERE k = ?", (key,)).fetchone()
    return row[0] if row else None


# ---- static stamps: the file's content hash, re-read only after a change ----

_stamps = {}


def static_stamp(filename):
    path = os.path.join(app.static_folder, filename)
    st = os.stat(path)
    key = (st.st_mtime_ns, st.st_size)
    got = _stamps.get(filename)
    if got and got[0] == key:
        return got[1]
    with open(path, "rb") as f:
        stamp = hashlib.sha1(f.read()).hexdigest()[:10]
    _stamps[filename] = (key, stamp)
    return stamp


@app.url_defaults
def stamp_static(endpoint, values):
    if endpoint == "static" and "v" not in values and values.get("filename"):
        values["v"] = static_stamp(values["filename"])


# ---- the page context ----

def initials(name):
    words = [w for w in re.split(r"\s+", name.strip()) if w]
    if len(words) >= 2:
        return "".join(w[0] for w in words[:3]).upper()
    return name.strip()[:3].upper()


# A menu entry, as the menu shows it with no badge and not the current page.
def _entry(url, endpoint, label, icon=None):
    return {"url": url, "endpoint": endpoint, "icon": icon, "label": label, "badge": None, "current": False}


# The menu and tab bar our not-found page draws for the owner of an empty
# business (the same pages, rights and switches), so both sides draw the same
# page; the sign-in page shows neither.
SIDEBAR = [
    {"heading": None, "entries": [
        _entry('/', 'dashboard', 'Home', 'ic-home'),
        _entry('/orders', 'orders', 'Orders', 'ic-cart'),
        _entry('/shipping', 'shipping_page', 'Shipping', 'ic-truck'),
        _entry('/inventory', 'inventory', 'Inventory', 'ic-box'),
    ]},
    {"heading": 'Customers & Selling', "entries": [
        _entry('/customers', 'customers', 'Customers'),
        _entry('/catalog', 'catalog', 'Catalog'),
        _entry('/catalog/price-lists', 'price_lists_page', 'Price lists'),
        _entry('/codes', 'promo_codes_page', 'Promo codes & affiliates'),
        _entry('/pnl/states', 'sales_by_state', 'Sales by state'),
        _entry('/pnl/sales-tax', 'sales_tax_page', 'Sales tax'),
        _entry('/woocommerce', 'woo_page', 'WooCommerce orders'),
        _entry('/ezformz', 'ezformz_page', 'EZFormz orders'),
    ]},
    {"heading": 'Inventory & Purchasing', "entries": [
        _entry('/inventory/low-stock', 'low_stock', 'Low stock'),
        _entry('/supplier-orders', 'supplier_orders', 'Supplier orders'),
        _entry('/receiving', 'receiving', 'Receiving'),
        _entry('/coa', 'coa', 'COA results'),
        _entry('/coa/documents', 'coa_documents', 'COA files'),
        _entry('/qc', 'qc', 'QC & write-offs'),
        _entry('/movements', 'movements', 'Movement log'),
        _entry('/vendors', 'vendors', 'Vendors'),
    ]},
    {"heading": 'Money & Checks', "entries": [
        _entry('/payments', 'payments_page', 'Payments'),
        _entry('/pnl', 'pnl_page', 'Profit & loss'),
        _entry('/expenses', 'expenses', 'Expenses'),
        _entry('/receipts', 'receipts', 'Receipts & invoices'),
        _entry('/what-if', 'what_if', 'What-if pricing'),
        _entry('/exceptions', 'exceptions_page', 'Exceptions'),
    ]},
    {"heading": 'Shipping', "entries": [
        _entry('/shipping#claims', 'shipping_page', 'Insurance claims'),
        _entry('/shipping/import', 'shipping_import', 'Import tracking file'),
    ]},
    {"heading": 'Varnel', "entries": [
        _entry('/export', 'export_page', 'Import & Export'),
        _entry('/backups', 'backups_page', 'Backups'),
        _entry('/settings', 'settings_page', 'Settings'),
        _entry('/help', 'help_page', 'Help'),
    ]},
]

PHONE_TABS = [
    ('home', 'Home', '/', 'ic-home', False),
    ('orders', 'Orders', '/orders', 'ic-cart', False),
    ('shipping', 'Shipping', '/shipping', 'ic-truck', False),
    ('stock', 'Inventory', '/inventory', 'ic-box', False),
    ('more', 'More', '/more', 'ic-grid', True),
]


IMPLICIT_USER = {"id": None, "username": "", "name": "", "role": "owner", "role_name": "Owner",
                 "can_see_money": True, "implicit": True, "is_full": True}


@app.context_processor
def inject():
    c = db()
    settings = dict(c.execute("SELECT k, v FROM meta").fetchall())
    prefs = get_meta(c, "ui_prefs")
    has_data = c.execute("SELECT 1 FROM lots LIMIT 1").fetchone() is not None
    name = settings.get("company_name") or "Kestrum"
    user = g.get("user")
    return {
        "current_user": user,
        "sidebar": lambda: SIDEBAR,
        "phone_tabs": PHONE_TABS,
        "server_mode": SERVER,
        "list_view": "detailed" if not prefs else prefs,
        "has_data": has_data,
        "company_name": name,
        "company_tagline": settings.get("company_tagline", "operations") or "",
        "company_initials": settings.get("company_initials") or initials(name),
        "logo_url": None,
        "theme": settings.get("theme") or "brand",
        "copyright": "\u00a9 %d Kestrum" % time.localtime().tm_year,
        "trademark": "Kestrum is a trademark of its licensor. All rights reserved.",
        "csrf_token": csrf_token,
    }


def csrf_token():
    code = session.get("csrf")
    if not code:
        code = secrets.token_urlsafe(32)
        session["csrf"] = code
    return code


# ---- before and after each request ----

@app.before_request
def checks():
    for value in request.args.values():
        if len(value) > 2000:
            return "That address is too long.", 400
    if not SERVER and request.host.split(":")[0] not in ("127.0.0.1", "localhost"):
        return "Not this computer's address.", 403
    if request.path.startswith("/__statements"):
        return None
    # The sign-in gate: a server always asks; this computer's copy asks when
    # the owner switched sign-in on.
    if not SERVER and get_meta(db(), "require_login") != "1":
        g.user = IMPLICIT_USER
    if request.method not in ("GET", "HEAD", "OPTIONS") and request.form.get("csrf_token") != session.get("csrf"):
        return "This page had expired.", 400
    return None


@app.after_request
def protect(resp):
    if resp.mimetype == "text/html" and not resp.direct_passthrough:
        body = resp.get_data()
        if b"<form" in body.lower():
            field = ('<input type="hidden" name="csrf_token" value="%s">' % csrf_token()).encode()
            body = POST_FORM.sub(lambda m: m.group(1) + field, body)
        nonce = secrets.token_urlsafe(16)
        body = SCRIPT_TAG.sub(('<script nonce="%s"' % nonce).encode(), body)
        resp.set_data(body)
        resp.headers.setdefault("Content-Security-Policy", CSP.replace("{nonce}", nonce))
    resp.headers.setdefault("X-Content-Type-Options", "nosniff")
    resp.headers.setdefault("Referrer-Policy", "same-origin")
    if SERVER:
        resp.headers["X-Robots-Tag"] = ROBOTS
        resp.headers.setdefault("X-Frame-Options", "DENY")
        resp.headers.setdefault("Strict-Transport-Security", "max-age=31536000")
    return resp


# ---- the pages ----

@app.route("/login", endpoint="share_login", methods=["GET", "POST"])
def share_login():
    return render_template("login.html", error=None, next=request.args.get("next", ""), mode="users",
                           server_mode=SERVER)


@app.route("/logout", endpoint="share_logout")
def share_logout():
    abort(404)


@app.errorhandler(404)
def not_found(_e):
    return render_template("404.html"), 404


@app.route("/__statements")
def statements():
    return str(_statements[0])


if __name__ == "__main__":
    # Waitress warns whenever requests queue for a thread; under load they do.
    logging.getLogger("waitress.queue").setLevel(logging.ERROR)
    serve(app, host="127.0.0.1", port=PORT, threads=8, _quiet=True, connection_limit=1000)
