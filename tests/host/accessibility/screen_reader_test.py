#!/usr/bin/python3
"""The screen LRC47300 as a screen reader reads it, through the desktop's accessibility layer
(AT-SPI, read with pyatspi). Runs inside desktop_session.sh.

  screen_reader_test.py tree  ERP_HOST   the Tab chain, names, descriptions, reading order
  screen_reader_test.py scale ERP_HOST SHOT.png   the form inside the screen at the scale
                                                   factor of QT_SCALE_FACTOR
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

TITLE = "Registro de Apuração Contribuições"
# A report that uses the tax, the product range, the level, the regime and both lists.
REPORT = "Registro de Entradas por Item - Contribuições (Excel)"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def start_host(host):
    proc = subprocess.Popen([host, "--open", "LRC47300", "--report", REPORT])
    deadline = time.time() + 60
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == proc.pid:
                form = find(app, lambda o: role(o) == "frame" and o.name == TITLE)
                if form is not None and first(form, lambda o: role(o) == "text"):
                    return proc, app, form
        time.sleep(0.2)
    proc.kill()
    sys.exit("the host's screen did not reach the accessibility bus within 60 s")


def role(o):
    return o.getRoleName()


def children(o):
    return [o.getChildAtIndex(i) for i in range(o.childCount)]


def find(o, pred):
    if pred(o):
        return o
    for c in children(o):
        if c is not None:
            hit = find(c, pred)
            if hit is not None:
                return hit
    return None


def first(o, pred):
    return find(o, pred)


def walk(o):
    yield o
    # A combo box's list items are its items, not controls of the form.
    if role(o) == "list" and o.parent is not None and role(o.parent) == "combo box":
        return
    for c in children(o):
        if c is not None:
            yield from walk(c)


def has(o, state):
    return o.getState().contains(state)


def text_of(o):
    try:
        return o.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def focused(form):
    return find(form, lambda o: has(o, pyatspi.STATE_FOCUSED) and role(o) != "frame")


def pump(seconds, until=lambda: False):
    """Runs the GLib loop that delivers AT-SPI events until `until` holds or time is up."""
    deadline = time.time() + seconds
    ctx = GLib.MainContext.default()
    while time.time() < deadline and not until():
        while ctx.iteration(False):
            pass
        time.sleep(0.05)
    return until()


def press_tab():
    pyatspi.Registry.generateKeyboardEvent(0xFF09, None, pyatspi.KEY_SYM)


def tab_chain(form, count):
    """The controls the Tab key reaches, from the report list on, as (role, name, owner)."""
    combo = find(form, lambda o: role(o) == "combo box" and o.name == "Relatório")
    combo.queryComponent().grabFocus()
    pump(10, lambda: focused(form) is not None and focused(form).name == "Relatório")
    chain = []
    for _ in range(count):
        o = focused(form)
        owner = o.parent.name if o is not None and o.parent is not None else ""
        chain.append((role(o), o.name, owner) if o is not None else (None, None, None))
        before = o
        press_tab()
        pump(10, lambda: focused(form) is not None and focused(form) != before)
    return chain


# The Tab chain of the screen for REPORT: role, name and, for the radios, their group.
EXPECTED_CHAIN = [
    ("combo box", "Relatório", None),
    ("text", "Empresa", None),
    ("text", "Imposto", None),
    ("text", "Data Inicial", None),
    ("text", "Data Final", None),
    ("text", "Produto Inicial", None),
    ("text", "Produto Final", None),
    ("text", "Nível Totaliz.", None),
    ("combo box", "Regime Apuraç.", None),
    ("radio button", "Todos", "Tipo de Operação"),
    ("radio button", "Todos", "Filial"),
    ("push button", "Imprimir", None),
    ("push button", "Visualizar", None),
    ("push button", "Salvar como", None),
    ("push button", "Editar relatório", None),
    ("push button", "Variantes", None),
]

# Buttons outside the Tab chain, reached by the mouse or a reader's review mode.
EXPECTED_BUTTONS = [
    "Pesquisar empresa", "Pesquisar livro magnético", "Pesquisar imposto",
    "Pesquisar data inicial", "Calendário da data inicial", "Pesquisar data final",
    "Calendário da data final", "Pesquisar produto inicial", "Pesquisar produto final",
    "Pesquisar tipos de operação", "Pesquisar filiais",
]


def test_tree(host):
    proc, app, form = start_host(host)
    try:
        # 1. The Tab chain, one table of role and name.
        chain = tab_chain(form, len(EXPECTED_CHAIN) + 1)
        for i, (want_role, want_name, want_group) in enumerate(EXPECTED_CHAIN):
            got_role, got_name, got_owner = chain[i]
            check((got_role, got_name) == (want_role, want_name),
                  f"Tab stop {i + 1}: {got_role} {got_name!r}, expected {want_role} {want_name!r}")
            if want_group:
                check(got_owner == want_group,
                      f"Tab stop {i + 1} lies in {got_owner!r}, expected {want_group!r}")
        check(chain[len(EXPECTED_CHAIN)][1] == "Relatório",
              f"after the last command Tab reaches {chain[len(EXPECTED_CHAIN)]}, not the report list")

        # 2. Nothing the user can reach is unnamed, enabled or not, on either page.
        for o in walk(form):
            if has(o, pyatspi.STATE_FOCUSABLE) or role(o) in ("push button", "text"):
                check(bool(o.name), f"unnamed {role(o)} in {o.parent.name!r} ({role(o.parent)})")
        names = {o.name for o in walk(form) if role(o) == "push button"}
        for name in EXPECTED_BUTTONS:
            check(name in names, f"no button named {name!r}")
        for group, keys in (("Filial", "F4: pesquisar filiais"),
                            ("Tipo de Operação", "F4: pesquisar tipos de operação")):
            lista = find(form, lambda o: role(o) == "radio button" and o.name == "Lista"
                         and o.parent.name == group)
            check(lista is not None and lista.description == keys,
                  f"the radio Lista of {group!r} tells {lista.description if lista else None!r}")

        # 3. Values: the report chosen, an empty date as empty; the keys are told.
        combo = find(form, lambda o: role(o) == "combo box" and o.name == "Relatório")
        check(text_of(combo) == REPORT, f"the report list reads {text_of(combo)!r}")
        date = find(form, lambda o: role(o) == "text" and o.name == "Data Inicial")
        check(text_of(date) == "", f"the empty start date reads {text_of(date)!r}")
        check("Alt+Seta para baixo" in date.description and "F4" in date.description,
              f"the start date's description tells no keys: {date.description!r}")

        # 4. The company code accepted: its name in the description, signalled to the reader.
        empresa = find(form, lambda o: role(o) == "text" and o.name == "Empresa")
        check("F4: pesquisar empresa" in empresa.description,
              f"the company code's description: {empresa.description!r}")
        events = []
        listener = Atspi.EventListener.new(
            lambda e: events.append((e.source.get_name(), e.source.get_description())))
        listener.register("object:property-change:accessible-description")
        empresa.queryComponent().grabFocus()
        pump(10, lambda: focused(form) is not None and focused(form).name == "Empresa")
        empresa.queryEditableText().insertText(0, "1", 1)
        imposto = find(form, lambda o: role(o) == "text" and o.name == "Imposto")
        imposto.queryComponent().grabFocus()
        wanted = "Empresa 01: Comercial Ipiranga Ltda"
        pump(20, lambda: wanted in empresa.description)
        check(wanted in empresa.description,
              f"after the code was accepted the description is {empresa.description!r}")
        check(text_of(empresa) == "01", f"the company code reads {text_of(empresa)!r}")
        check(any(n == "Empresa" and wanted in (d or "") for n, d in events),
              f"no description change of the company code reached the reader: {events}")
        display = find(form, lambda o: role(o) == "text" and o.name == "Nome da empresa")
        check(text_of(display) == "Comercial Ipiranga Ltda",
              f"the company's name display reads {text_of(display)!r}")
        listener.deregister("object:property-change:accessible-description")

        # 5. Reading order: every label stands right before the field it names, row by row.
        def check_order(container):
            kids = [c for c in children(container) if c is not None]
            for i, c in enumerate(kids):
                if role(c) == "label" and c.name:
                    field = [k for k in kids if k is not c and role(k) != "label"
                             and k.name == c.name]
                    if field:
                        nxt = kids[i + 1] if i + 1 < len(kids) else None
                        check(nxt is field[0],
                              f"label {c.name!r} is followed by "
                              f"{role(nxt) if nxt else None} {nxt.name if nxt else None!r}")
            tops = [k.queryComponent().getExtents(pyatspi.WINDOW_COORDS).y for k in kids
                    if has(k, pyatspi.STATE_SHOWING) and role(k) == "label"]
            check(tops == sorted(tops), f"labels of {container.name!r} out of rows: {tops}")
            for k in kids:
                check_order(k)

        check_order(form)
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def test_scale(host, shot):
    # The factor Qt scales by: QT_SCALE_FACTOR, times the text size over 96 dpi (the
    # desktop's, or QT_FONT_DPI).
    dpi = os.environ.get("QT_FONT_DPI") or os.environ.get("LRC_TEXT_DPI") or "96"
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1")) * float(dpi) / 96
    proc, app, form = start_host(host)
    try:
        pump(2)
        # Qt reports extents in its own (scaled) pixels; the screen's size is in device pixels.
        width, height = (int(v) / scale for v in os.environ["LRC_SCREEN_SIZE"].split("x"))
        for name, o in (("main window", app.getChildAtIndex(0)), ("form", form)):
            e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print(f"{name}: {e.x},{e.y} {e.width}x{e.height} of {width:g}x{height:g}")
            # One scaled pixel of slack: Qt rounds extents to whole scaled pixels.
            check(e.x >= 0 and e.y >= 0 and e.x + e.width <= width + 1
                  and e.y + e.height <= height + 1,
                  f"the {name} at {e.x},{e.y} {e.width}x{e.height} reaches past the screen "
                  f"of {width:g}x{height:g}")
        subprocess.run(["import", "-window", "root", shot], check=True)
        print("screenshot:", shot)
    finally:
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        test_tree(sys.argv[2])
    else:
        test_scale(sys.argv[2], sys.argv[3])
    if failures:
        sys.exit(f"{len(failures)} failure(s)")
    print("ok")
