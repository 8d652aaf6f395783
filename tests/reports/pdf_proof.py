"""A PDF changed the way a person would change it, by tools other than the writer.

  pdf_proof.py tamper FILE OUT    writes OUT: FILE rewritten by qpdf in its QDF form (every
                                  stream uncompressed), one digit of the first amount on its
                                  pages changed in a content stream, the offsets fixed by
                                  fix-qdf; prints the amount before and after ("340,62 340,72")
"""
import re
import subprocess
import sys
import tempfile


def glyph_texts(pdf):
    """The character each glyph code shows, from the fonts' ToUnicode maps."""
    texts = {}
    for block in re.findall(rb"beginbfchar\n(.*?)endbfchar", pdf, re.S):
        for code, text in re.findall(rb"<([0-9A-Fa-f]{4})> <([0-9A-Fa-f]+)>", block):
            texts[int(code, 16)] = bytes.fromhex(text.decode()).decode("utf-16-be")
    return texts


def tamper(path, out):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as qdf:
        subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, qdf.name], check=True)
        pdf = open(qdf.name, "rb").read()
    texts = glyph_texts(pdf)
    codes = {t: c for c, t in texts.items()}
    # The shown strings of the text objects (qpdf writes them in hexadecimal).
    for m in re.finditer(rb"<((?:[0-9a-f]{4})+)>", pdf):
        hexa = m.group(1).decode()
        glyphs = [int(hexa[i:i + 4], 16) for i in range(0, len(hexa), 4)]
        shown = "".join(texts.get(g, "\0") for g in glyphs)
        amount = re.fullmatch(r"[\d.]*(\d),\d\d", shown)
        if not amount:
            continue
        digit = shown[amount.start(1)]
        other = "1" if digit != "1" else "2"
        glyphs[amount.start(1)] = codes[other]
        changed = "".join("%04x" % g for g in glyphs).encode()
        pdf = pdf[:m.start(1)] + changed + pdf[m.end(1):]
        after = shown[:amount.start(1)] + other + shown[amount.start(1) + 1:]
        with tempfile.NamedTemporaryFile(suffix=".pdf") as edited:
            edited.write(pdf)
            edited.flush()
            with open(out, "wb") as o:
                subprocess.run(["fix-qdf", edited.name], stdout=o, check=True)
        print(shown, after)
        return
    sys.exit("no amount found on the pages")


if __name__ == "__main__":
    tamper(sys.argv[2], sys.argv[3])
