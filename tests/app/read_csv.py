# Prints a CSV file's rows as JSON, read the way Python's csv module reads a spreadsheet
# export: UTF-8, strict quoting; a byte-order mark is an error.
import csv
import io
import json
import sys

raw = open(sys.argv[1], "rb").read()
if raw.startswith(b"\xef\xbb\xbf"):
    sys.exit("byte-order mark")
rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline=""), strict=True))
print(json.dumps(rows))
