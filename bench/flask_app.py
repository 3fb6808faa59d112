"""The comparison server of the pipeline benchmark: a minimal Flask app
under waitress drawing the same template. Usage: flask_app.py TEMPLATES PORT"""
import sys

from flask import Flask, render_template
from waitress import serve

app = Flask(__name__, template_folder=sys.argv[1])
app.secret_key = b"benchmark-only"
ITEMS = ["Item %d" % i for i in range(20)]


@app.route("/page")
def page():
    return render_template("bench_page.html", title="Orders", items=ITEMS)


if __name__ == "__main__":
    serve(app, host="127.0.0.1", port=int(sys.argv[2]), threads=8, _quiet=True)
