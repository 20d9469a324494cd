"""Reads a multipart/form-data body with Python's own MIME parser and lists its parts.

Usage: parse_multipart.py <file holding a Content-Type header, a blank line and the body>
Prints the number of defects, then per part: the field name, the file name or "-", the size and
the start of its SHA-256.
"""
import email.parser
import hashlib
import email.policy
import sys

# parsebytes, not parse: parse() reads through a text wrapper that turns CR LF into LF.
with open(sys.argv[1], "rb") as source:
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(source.read())
if not message.is_multipart():
    sys.exit("not multipart")
defects = len(message.defects) + sum(len(part.defects) for part in message.iter_parts())
print("defects", defects)
for part in message.iter_parts():
    name = part.get_param("name", header="content-disposition")
    filename = part.get_filename() or "-"
    payload = part.get_payload(decode=True)
    print(name, filename, len(payload), hashlib.sha256(payload).hexdigest()[:16])
