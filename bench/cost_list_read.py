"""Reads the benchmark's cost lists the way a Python program would: the
workbook with openpyxl (read-only, the values as last saved), its first 20
sheets, at most 100 cells a row; the CSV with the csv module. Each read
keeps SKU -> price per vial. Prints the milliseconds of each run as JSON."""
import csv
import json
import sys
import time

import openpyxl


def prices(rows):
    out = {}
    header = None
    for row in rows:
        if header is None:
            header = [str(c or "").strip().lower() for c in row]
            if "sku" not in header or "price per vial" not in header:
                header = None
            continue
        sku, price = row[header.index("sku")], row[header.index("price per vial")]
        if sku is not None and price is not None:
            out[str(sku).strip().lower()] = round(float(price), 4)
    return out


def read_workbook(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    try:
        found = {}
        for ws in wb.worksheets[:20]:
            found.update(prices(list(r[:100]) for r in ws.iter_rows(values_only=True)))
        return found
    finally:
        wb.close()


def read_csv(path):
    with open(path, encoding="utf-8-sig", errors="replace", newline="") as f:
        return prices(r[:100] for r in csv.reader(f))


def timed(fn, path, runs):
    took = []
    for _ in range(runs):
        t = time.perf_counter()
        fn(path)
        took.append((time.perf_counter() - t) * 1000)
    return took


if __name__ == "__main__":
    book, sheet, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    print(json.dumps({"xlsx_ms": timed(read_workbook, book, runs), "csv_ms": timed(read_csv, sheet, runs)}))
