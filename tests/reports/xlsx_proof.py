"""The proof a workbook carries, read and tampered with by tools other than the writer.

  xlsx_proof.py props FILE          prints the custom document properties as JSON (each part
                                    read by expat, which refuses XML that is not well-formed)
  xlsx_proof.py tamper FILE OUT     writes OUT: FILE with one digit of the first amount of its
                                    first sheet changed, every other part as it was
"""
import json
import re
import sys
import zipfile
from xml.dom import minidom


def props(path):
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith(".xml") or name.endswith(".rels"):
                minidom.parseString(z.read(name))
        doc = minidom.parseString(z.read("docProps/custom.xml"))
    out = {}
    for p in doc.getElementsByTagName("property"):
        text = p.getElementsByTagName("vt:lpwstr")[0].firstChild
        out[p.getAttribute("name")] = text.data if text else ""
    print(json.dumps(out, ensure_ascii=False))


def tamper(path, out):
    with zipfile.ZipFile(path) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            data = z.read(info.filename)
            if info.filename == "xl/worksheets/sheet1.xml":
                text = data.decode("utf-8")
                m = re.search(r"<v>(\d+)\.(\d+)</v>", text)
                digit = m.start(2)
                changed = "1" if text[digit] != "1" else "2"
                text = text[:digit] + changed + text[digit + 1:]
                data = text.encode("utf-8")
            w.writestr(info, data)


if __name__ == "__main__":
    if sys.argv[1] == "props":
        props(sys.argv[2])
    else:
        tamper(sys.argv[2], sys.argv[3])
