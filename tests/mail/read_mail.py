#!/usr/bin/python3
"""Decodes a stored mail with Python's own parser: prints the subject, the From display name and
the body text, each as hexadecimal UTF-8 on a line of its own, then the Content-Type."""
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as stored:
    message = email.message_from_binary_file(stored, policy=email.policy.default)
print(str(message["Subject"]).encode().hex())
print(message["From"].addresses[0].display_name.encode().hex())
print(message.get_content().encode().hex())
print(message.get_content_type() + "; " + str(message.get_content_charset()))
