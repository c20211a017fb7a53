#!/usr/bin/env python3
"""Makes data/protocol_golden.xml, the bytes a new protocol of the fixture in protocolfile_test.cpp must
have: written here from the file layout alone (declaration, CR LF lines, two-blank indent, code page 936
with character references for what it lacks, base64 of the logo's JPEG bytes)."""
import base64
import os

ELEMENTS = """LPUN LPUO LPUA FIO ADDR POL CODE AGE WES CICL GORM PORAZH OIE_L OIE_R SMZH_L SMZH_R ZMS_L ZMS_R
KMZH_L KMZH_R S_L S_R K_L K_R R_L R_R F_L F_R KWO_L KWO_R VES_L VES_R OTIPK_L OTIPK_R SE1_L SE1_R SE2_L SE2_R
SE_L SE_R SRE1 SRE2 SRE0 RG1 RG2 RG0 FE_L FE_R VE_L VE_R ZAKL TIP_L VE_GRANITSI_L VE_ZAKL_L ZAKL_L TIP_R
VE_GRANITSI_R VE_ZAKL_R ZAKL_R BAL BIEIM_KATEG BIEIM_DIAGNOZ_S BIEIM_DIAGNOZ_T RECOM_S RECOM_T DATE DOCTOR
FE_RZ RAST""".split()
assert len(ELEMENTS) == 69

# The fixture: every field "<name in lower case> <number>", except these.
SPECIAL = {"FIO": "\u5f20 \u5586 \u0102", "ADDR": "a<b>&c", "POL": "", "WES": "", "RG1": "21.50%"}


def value(i, name):
    return SPECIAL.get(name, "%s %d" % (name.lower(), i + 1))


def encode(text):
    out = b""
    for ch in text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"):
        try:
            out += ch.encode("gbk")
        except UnicodeEncodeError:
            out += b"&#%d;" % ord(ch)
    return out


here = os.path.dirname(os.path.abspath(__file__))
logo = open(os.path.join(here, "data", "logo.jpg"), "rb").read()
lines = [b'<?xml version="1.0" encoding="gb2312" standalone="no"?>', b"<protocol>"]
for i, name in enumerate(ELEMENTS):
    n = name.encode()
    lines.append(b"  <" + n + b">" + encode(value(i, name)) + b"</" + n + b">")
lines.append(b"  <LOGO>" + base64.b64encode(logo) + b"</LOGO>")
lines.append(b"</protocol>")
open(os.path.join(here, "data", "protocol_golden.xml"), "wb").write(b"".join(l + b"\r\n" for l in lines))
