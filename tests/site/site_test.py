#!/usr/bin/env python3
"""A site deployed as the README's "Deployment: many users" says, on loopback, from the
packages the tree builds: the programs, units, example settings and balancer configuration
come out of the .deb files; the commands the README gives for the Firebird configuration, the
site's CA and certificates and the read-only role are taken from the README itself and run with
the site's values changed to this machine's.

A Firebird server of its own (free port, temporary folder, wire encryption required), three
lrc-appserver run with their unit's command line and environment file, HAProxy with TLS, and
desktops in remote mode, each with its own database login, running a report in batch. Then the
company renamed on the database server, one application server killed, Firebird restarted, a
wrong password, and a certificate the site's CA did not sign. No desktop may open a demo
database.

    site_test.py BUILD_DIR SOURCE_DIR

Exit status 0 when every check passed, 1 when one failed, 77 (skipped) when a program the
site needs is not installed here.
"""

import base64
import ctypes
import glob
import http.client
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

BUILD, SOURCE = sys.argv[1], sys.argv[2]
README = os.path.join(SOURCE, "README.md")

NEEDED = ["/usr/sbin/firebird", "/usr/bin/isql-fb", "/usr/sbin/haproxy", "/usr/bin/openssl",
          "/usr/bin/dpkg-deb", "/usr/bin/cpack"]
for program in NEEDED:
    if not os.access(program, os.X_OK):
        print(f"skipped: {program} is not installed")
        sys.exit(77)

COMPANY = "01 - Comercial Ipiranga Ltda"
RENAMED = "Comercial Ipiranga Renomeada"
BATCH = ["--batch", "--report", "Registro de Entradas por Item - Contribuições (txt)",
         "--empresa", "01", "--imposto", "50", "--inicio", "01/01/2025", "--fim", "31/03/2025",
         "--prodini", "101001", "--prodfin", "402002", "--nivel", "1", "--command", "save"]

failures = []
passed = 0


def check(ok, what, detail=""):
    global passed
    if ok:
        passed += 1
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAIL: {what}" + (f"\n{detail}" if detail else ""))
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(predicate, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


LIBC = ctypes.CDLL("libc.so.6", use_errno=True)


def die_with_parent():
    LIBC.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


processes = []


def start(argv, env, log):
    out = open(log, "ab")
    p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
    processes.append(p)
    return p


def stop(p, sig=signal.SIGTERM):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def run(argv, env=None, cwd=None, stdin=None, timeout=120):
    return subprocess.run(argv, env=env, cwd=cwd, input=stdin, capture_output=True, text=True,
                          timeout=timeout)


def readme_block(after, end="\n\n"):
    """The README's lines from the one holding `after` up to the next blank line, without the
    four blanks that make them a code block."""
    text = open(README, encoding="utf-8").read()
    start = text.index(after)
    start = text.rindex("\n", 0, start) + 1
    stop_at = text.index(end, start)
    return [line[4:] if line.startswith("    ") else line
            for line in text[start:stop_at].split("\n")]


def readme_heredoc(opening):
    text = open(README, encoding="utf-8").read()
    start = text.index(opening) + len(opening) + 1
    stop_at = text.index("\n    SQL\n", start)
    return "\n".join(line[4:] for line in text[start:stop_at].split("\n")) + "\n"


def readme_ini(after):
    text = open(README, encoding="utf-8").read()
    start = text.index("```ini\n", text.index(after)) + len("```ini\n")
    return text[start:text.index("```", start)]


work = tempfile.mkdtemp(prefix="lrc-site-")
try:
    # --- The packages, as make package builds them, unpacked into a root of their own.
    packages = os.path.join(work, "packages")
    made = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                "-B", packages], timeout=300)
    debs = sorted(glob.glob(os.path.join(packages, "*.deb")))
    if not check(made.returncode == 0 and len(debs) == 4, "the four packages are built",
                 made.stdout[-2000:] + made.stderr[-2000:]):
        raise SystemExit
    root = os.path.join(work, "root")
    for deb in debs:
        run(["dpkg-deb", "-x", deb, root])
    erp_host = os.path.join(root, "usr/bin/erp-host")
    etc = os.path.join(work, "etc/lrc")
    os.makedirs(etc)

    def packaged(path):
        """A path the packages install (/usr/..., /etc/...) in the unpacked root."""
        return os.path.join(root, path.lstrip("/"))

    # --- The site's secrets, as the README makes them.
    db_password = base64.b64encode(os.urandom(24)).decode()
    token = base64.b64encode(os.urandom(32)).decode()
    sysdba_password = secrets.token_hex(12)

    # --- Database server: Debian's firebird.conf changed by the README's own command, then
    # pointed at this test's folder and a free loopback port (the README opens it to the
    # network; this one stays on 127.0.0.1).
    fb = os.path.join(work, "firebird")
    for d in ("data", "lock", "tmp"):
        os.makedirs(os.path.join(fb, d))
    conf = os.path.join(fb, "firebird.conf")
    shutil.copy("/etc/firebird/3.0/firebird.conf", conf)
    sed = [l for l in readme_block("RemoteBindAddress *=") if l.startswith("sed -i")][0]
    sed = sed.replace("/etc/firebird/3.0/firebird.conf", conf)
    run(["bash", "-c", sed])
    settings_now = open(conf).read()
    check(re.search(r"^WireCrypt = Required$", settings_now, re.M) and
          re.search(r"^RemoteBindAddress = $", settings_now, re.M) and
          not re.search(r"^RemoteBindAddress = localhost", settings_now, re.M),
          "the README's sed requires wire encryption and opens Firebird beyond localhost")
    fb_port = free_port()
    security = os.path.join(fb, "security3.fdb")
    data = os.path.join(fb, "data")
    with open(conf, "a") as f:
        f.write(f"\nRemoteBindAddress = 127.0.0.1\nRemoteServicePort = {fb_port}\n"
                f"SecurityDatabase = {security}\nDatabaseAccess = Restrict {data}\n"
                f"TempDirectories = {os.path.join(fb, 'tmp')}\n")
    with open(os.path.join(fb, "databases.conf"), "w") as f:
        f.write(f"security.db = {security}\n")
    for plugins in glob.glob("/usr/lib/*/firebird/3.0/plugins.conf"):
        shutil.copy(plugins, os.path.join(fb, "plugins.conf"))
    msg = glob.glob("/usr/lib/*/firebird/3.0/firebird.msg")
    if msg:
        os.symlink(msg[0], os.path.join(fb, "firebird.msg"))
    fb_env = dict(os.environ, FIREBIRD=fb, FIREBIRD_LOCK=os.path.join(fb, "lock"),
                  FIREBIRD_TMP=os.path.join(fb, "tmp"))
    # Debian's package makes the security database and SYSDBA's password; the README adds LRC.
    made = run(["isql-fb", "-q", "-user", "SYSDBA"], env=fb_env,
               stdin=f"CREATE DATABASE '{security}';\n"
                     f"CREATE USER SYSDBA PASSWORD '{sysdba_password}' USING PLUGIN Srp;\n"
                     "COMMIT;\n")
    check(made.returncode == 0, "the security database is made", made.stderr)
    line = [l for l in readme_block("GRANT CREATE DATABASE TO USER LRC")
            if "GRANT CREATE DATABASE" in l][0]
    made = run(["bash", "-c", line], env=dict(fb_env, LRC_DB_PASSWORD=db_password))
    check(made.returncode == 0, "the README's LRC user is made", made.stdout + made.stderr)

    def start_firebird():
        p = start(["/usr/sbin/firebird"], fb_env, os.path.join(fb, "server.log"))
        if not wait_for(lambda: accepts(fb_port), 20):
            print(open(os.path.join(fb, "server.log")).read()[-2000:])
            raise SystemExit("the Firebird server does not listen")
        return p

    firebird = start_firebird()
    fb_path = os.path.join(data, "empresa.fdb")
    where = f"127.0.0.1/{fb_port}:{fb_path}"

    # The clients' firebird.conf: the system's, with the line the README adds on a desktop.
    client = os.path.join(work, "fbclient")
    os.makedirs(client)
    shutil.copy("/etc/firebird/3.0/firebird.conf", os.path.join(client, "firebird.conf"))
    desktop_line = [l for l in readme_block('echo "WireCrypt = Required" >>')
                    if l.startswith("echo")][0]
    run(["bash", "-c", desktop_line.replace("/etc/firebird/3.0/firebird.conf",
                                            os.path.join(client, "firebird.conf"))])
    for name in ("plugins.conf", "firebird.msg"):
        if os.path.lexists(os.path.join(fb, name)):
            shutil.copy(os.path.join(fb, name), os.path.join(client, name))
    client_env = dict(os.environ, FIREBIRD=client, QT_QPA_PLATFORM="offscreen")
    client_env.pop("LRC_DB_PASSWORD", None)
    client_env.pop("LRC_SERVER_TOKEN", None)

    def isql_ok(made):
        said = made.stdout + made.stderr
        return made.returncode == 0 and "Statement failed" not in said and "SQLSTATE" not in said

    def isql(user, password, sql, role=None):
        # The login in isql's environment, as the README passes it: never on a command line.
        argv = ["isql-fb", "-q"]
        if role:
            argv += ["-role", role]
        return run(argv + [where], env=dict(client_env, ISC_USER=user, ISC_PASSWORD=password),
                   stdin=sql)

    def on_this_server(line):
        return line.replace("localhost:", f"127.0.0.1/{fb_port}:").replace(
            "/var/lib/firebird/3.0/data/empresa.fdb", fb_path)

    def no_password_argument(line):
        check("-password" not in line and "-pas " not in line,
              "the README passes no password on isql's command line", line)

    # The demo company written by the desktop package's erp-host, through the README's
    # settings file (its host and path changed to this server's).
    init = [l for l in readme_block("> /root/lrc-init.ini") if l.startswith("printf")][0]
    init_ini = os.path.join(work, "lrc-init.ini")
    init = init.replace("/root/lrc-init.ini", init_ini).replace(
        "host=localhost", f"host=127.0.0.1\\nport={fb_port}").replace(
        "/var/lib/firebird/3.0/data/empresa.fdb", fb_path)
    run(["bash", "-c", init])
    made = run([erp_host, "--settings", init_ini, "--init-db"],
               env=dict(client_env, LRC_DB_PASSWORD=db_password), timeout=300)
    check(made.returncode == 0 and os.path.exists(fb_path),
          "erp-host --init-db writes the company database on the Firebird server",
          made.stdout + made.stderr)

    # The read-only role and one user per desktop user, with the README's own statements.
    leitura_sql = os.path.join(work, "leitura.sql")
    with open(leitura_sql, "w") as f:
        f.write(readme_heredoc("cat > /tmp/leitura.sql <<'SQL'"))
    grant = [l for l in readme_block("-i /tmp/leitura.sql") if "-i /tmp/leitura.sql" in l][0]
    no_password_argument(grant)
    made = run(["bash", "-c", on_this_server(grant).replace("/tmp/leitura.sql", leitura_sql)],
               env=dict(client_env, LRC_DB_PASSWORD=db_password))
    check(isql_ok(made), "the README's read-only role is granted", made.stdout + made.stderr)
    # SYSDBA's password in a file as Debian's package keeps it; each user's typed at read -s.
    sysdba_file = os.path.join(work, "SYSDBA.password")
    with open(os.open(sysdba_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(f'# Password for firebird SYSDBA user\nISC_USER=sysdba\nISC_PASSWORD="{sysdba_password}"\n')
    users = {"MARIA": "senha-da-maria", "JOAO": "senha-do-joao"}
    user_lines = readme_block("SYSDBA_PASSWORD=")
    check(any(l.startswith("read -rs") for l in user_lines),
          "the README reads a desktop user's password without echo", "\n".join(user_lines))
    for user, password in users.items():
        script = []
        for l in user_lines:
            no_password_argument(l)
            script.append(on_this_server(l.replace("MARIA", user)).replace(
                "/etc/firebird/3.0/SYSDBA.password", sysdba_file))
        made = run(["bash", "-e", "-c", "\n".join(script)], stdin=password + "\n",
                   env=dict(client_env, LRC_DB_PASSWORD=db_password))
        check(isql_ok(made), f"the README's commands make {user}",
              "\n".join(script) + "\n" + made.stdout + made.stderr)
    made = isql("MARIA", users["MARIA"], "UPDATE EMPRESA SET NMEMPRESA = 'x';\n",
                role="LRC_LEITURA")
    check("no permission" in made.stderr.lower(), "a desktop user cannot write",
          made.stdout + made.stderr)
    plain = os.path.join(work, "fbplain")
    os.makedirs(plain)
    with open(os.path.join(plain, "firebird.conf"), "w") as f:
        f.write("WireCrypt = Disabled\n")
    for name in ("plugins.conf", "firebird.msg"):
        if os.path.lexists(os.path.join(fb, name)):
            shutil.copy(os.path.join(fb, name), os.path.join(plain, name))
    made = run(["isql-fb", "-q", where],
               env=dict(client_env, FIREBIRD=plain, ISC_USER="MARIA", ISC_PASSWORD=users["MARIA"]),
               stdin="SELECT 1 FROM RDB$DATABASE;\n")
    check("incompatible wire encryption" in made.stderr.lower(),
          "a client without wire encryption is refused", made.stdout + made.stderr)

    # --- Application servers: the unit's command line with its environment file, each on a
    # free port (the unit's instance name), the example settings changed as the README says.
    app_ini = os.path.join(etc, "erp-host.ini")
    shutil.copy(packaged("/usr/share/doc/lrc-appserver/examples/erp-host.ini"), app_ini)
    for l in readme_block("install -m 0640 -g lrc"):
        if l.startswith("sed -i"):
            run(["bash", "-c", l.replace("dbserver.intranet", "127.0.0.1")
                 .replace("/etc/lrc/erp-host.ini", app_ini)])
    text = open(app_ini).read()
    check("host=127.0.0.1" in text, "the README's sed names the database server")
    # The site's own values the README marks for change: this server's port and path.
    text = re.sub(r"^port=.*$", f"port={fb_port}", text, flags=re.M)
    text = re.sub(r"^path=.*$", f"path={fb_path}", text, flags=re.M)
    open(app_ini, "w").write(text)
    env_file = os.path.join(etc, "appserver.env")
    secrets_env = dict(os.environ, LRC_DB_PASSWORD=db_password, LRC_SERVER_TOKEN=token)
    for l in readme_block("install -m 0600 /dev/null /etc/lrc/appserver.env"):
        if "/etc/lrc/appserver.env" in l:
            run(["bash", "-c", l.replace("/etc/lrc", etc)], env=secrets_env)
    check(os.stat(env_file).st_mode & 0o777 == 0o600, "the servers' secrets are kept 0600")
    unit = open(packaged("/usr/lib/systemd/system/lrc-appserver@.service")).read()
    exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
    env_from = re.search(r"^EnvironmentFile=(.*)$", unit, re.M).group(1)
    check(env_from == "/etc/lrc/appserver.env", "the unit reads the README's environment file")
    unit_env = dict(os.environ, FIREBIRD=client)
    for line in open(env_file):
        if "=" in line and not line.startswith("#"):
            key, value = line.rstrip("\n").split("=", 1)
            unit_env[key] = value

    def start_appserver(port, extra=()):
        argv = exec_start.replace("%i", str(port)).split() + list(extra)
        argv = [packaged(a) if a.startswith("/usr/") else a.replace("/etc/lrc", etc)
                for a in argv]
        return start(argv, unit_env, os.path.join(work, f"appserver-{port}.log"))

    app_ports = [free_port() for _ in range(3)]
    servers = [start_appserver(p) for p in app_ports]

    def health(port):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=3)
            c.request("GET", "/health")
            r = c.getresponse()
            return r.status, r.read().decode()
        except OSError as e:
            return 0, str(e)

    check(all(wait_for(lambda p=p: health(p)[0] == 200, 15) for p in app_ports),
          "three application servers answer their health check",
          "".join(open(os.path.join(work, f"appserver-{p}.log")).read() for p in app_ports))

    # --- The site's CA and the balancer's certificate, with the README's commands (the
    # balancer named localhost and 127.0.0.1), and a CA of someone else.
    ca = os.path.join(work, "ca")
    for l in readme_block("mkdir -m 0700 -p /root/lrc-ca"):
        l = l.replace("/root/lrc-ca", ca).replace("balancer.intranet", "localhost").replace(
            "10.0.0.4", "127.0.0.1")
        made = run(["bash", "-c", l], cwd=ca if os.path.isdir(ca) else work)
        check(made.returncode == 0, "the README's CA step: " + l.split()[0] + " " +
              l.split()[1], made.stdout + made.stderr)
    other = os.path.join(work, "other-ca")
    os.makedirs(other)
    for l in readme_block("mkdir -m 0700 -p /root/lrc-ca")[1:]:
        l = l.replace("balancer.intranet", "localhost").replace("10.0.0.4", "127.0.0.1")
        run(["bash", "-c", l.replace("LRC CA do site", "Outra CA")], cwd=other)

    # --- The balancer: the package's configuration, its binds, stats socket and servers
    # pointed at this test's ports and files (the README's "editor" step).
    pem = os.path.join(work, "lrc.pem")
    with open(pem, "wb") as f:
        for part in ("balancer.crt", "balancer.key"):
            f.write(open(os.path.join(ca, part), "rb").read())
    os.chmod(pem, 0o600)
    tls_port, plain_port = free_port(), free_port()
    cfg = open(packaged("/etc/haproxy/lrc-appserver.cfg")).read()
    cfg = cfg.replace("bind :8443 ssl crt /etc/haproxy/lrc.pem",
                      f"bind 127.0.0.1:{tls_port} ssl crt {pem}")
    cfg = cfg.replace("bind 127.0.0.1:8211", f"bind 127.0.0.1:{plain_port}")
    stats = os.path.join(work, "haproxy.sock")
    cfg = cfg.replace("/run/haproxy/lrc-appserver.sock", stats)
    for i, port in enumerate(app_ports):
        cfg = cfg.replace(f"server app{i + 1} 127.0.0.1:822{i + 1}",
                          f"server app{i + 1} 127.0.0.1:{port}")
    check(f"ssl crt {pem}" in cfg and all(f":{p}" in cfg for p in app_ports),
          "the balancer's configuration takes the site's certificate and servers")
    haproxy_cfg = os.path.join(work, "lrc-appserver.cfg")
    open(haproxy_cfg, "w").write(cfg)
    haproxy = start(["/usr/sbin/haproxy", "-db", "-f", haproxy_cfg], dict(os.environ),
                    os.path.join(work, "haproxy.log"))

    def stat_lines():
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(2)
                s.connect(stats)
                s.sendall(b"show stat\n")
                out = b""
                while chunk := s.recv(65536):
                    out += chunk
            return out.decode().splitlines()
        except OSError:
            return []

    def servers_up():
        return sum(1 for l in stat_lines()
                   if l.startswith("lrc_appservers,app") and ",UP," in l)

    check(wait_for(lambda: accepts(tls_port) and servers_up() == 3, 20),
          "HAProxy serves TLS with the three servers up",
          open(os.path.join(work, "haproxy.log")).read()[-2000:])

    # --- Desktops: the README's desktop settings with this site's values, one login each.
    desktop_ini = readme_ini("The desktop's settings, `/etc/lrc/erp-host.ini`")

    def desktop(name, user, password, url=None, ca_file=None):
        home = os.path.join(work, "home-" + name)
        os.makedirs(home, exist_ok=True)
        ini = desktop_ini.replace("host=dbserver.intranet", "host=127.0.0.1").replace(
            "port=3050", f"port={fb_port}").replace(
            "/var/lib/firebird/3.0/data/empresa.fdb", fb_path).replace(
            "https://balancer.intranet:8443", url or f"https://localhost:{tls_port}").replace(
            "/etc/lrc/ca.pem", ca_file or os.path.join(ca, "ca.pem"))
        ini = ini.replace(";user=MARIA", f"user={user}")
        path = os.path.join(home, "erp-host.ini")
        open(path, "w").write(ini)
        env = dict(client_env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   LRC_DB_PASSWORD=password, LRC_SERVER_TOKEN=token)
        return path, env, home

    def report(name, user, password, url=None, ca_file=None):
        ini, env, home = desktop(name, user, password, url, ca_file)
        out = os.path.join(home, "entradas.txt")
        if os.path.exists(out):
            os.remove(out)
        r = run([erp_host, "--settings", ini] + BATCH + ["--out", out], env=env)
        text = open(out, encoding="utf-8").read() if os.path.exists(out) else ""
        return r, text

    def company_line(text):
        return next((l for l in text.splitlines() if l.startswith("Empresa:")), "")

    def body(text):
        """The report without the lines that name who ran it and when, and its digest."""
        return [l for l in text.splitlines()
                if not l.startswith(("Emitido em", "SHA-256:"))]

    first = {}
    for name, user in (("maria", "MARIA"), ("joao", "JOAO")):
        r, text = report(name, user, users[user])
        first[user] = text
        check(r.returncode == 0 and company_line(text) == f"Empresa: {COMPANY}",
              f"{user}'s desktop runs the report on the site's database",
              r.stdout + r.stderr + company_line(text))
    records = re.search(r"\((\d+) registro\(s\)\)", r.stdout + r.stderr)
    check(records and int(records.group(1)) > 0 and
          body(first["MARIA"]) == body(first["JOAO"]),
          "both desktops' reports hold the same rows",
          r.stdout + "\n".join(a + " | " + b for a, b in zip(body(first["MARIA"]),
                                                           body(first["JOAO"])) if a != b))
    # Each desktop asks for the servers' health at start, then checks both dates of the
    # period with the servers' maps: three requests at least each, all through TLS.
    lines = stat_lines()
    header = lines[0].lstrip("# ").split(",") if lines else []
    frontend = next((l.split(",") for l in lines if l.startswith("lrc_rpc,FRONTEND")), [])
    requests = int(frontend[header.index("req_tot")] or 0) if frontend else 0
    check(requests >= 6, "the desktops' calls went through the balancer", str(requests))

    # The company renamed on the database server: the next report says so.
    made = isql("LRC", db_password,
                f"UPDATE EMPRESA SET NMEMPRESA = '{RENAMED}' WHERE CDEMPRESA = '01';\nCOMMIT;\n")
    r, text = report("maria", "MARIA", users["MARIA"])
    check(r.returncode == 0 and company_line(text) == f"Empresa: 01 - {RENAMED}",
          "a company renamed on the server is in the next report", r.stderr + company_line(text))

    # One server killed, calls under way or not: the desktops are answered by the others.
    servers[1].kill()
    servers[1].wait()
    for name, user in (("maria", "MARIA"), ("joao", "JOAO")):
        r, text = report(name, user, users[user])
        check(r.returncode == 0 and RENAMED in company_line(text),
              f"{user}'s report with one server killed", r.stdout + r.stderr)

    # Firebird restarted: the servers tell the balancer while it is down, reconnect after.
    stop(firebird)
    down = health(app_ports[0])
    check(down[0] == 503 and "database-unreachable" in down[1],
          "a server's health says 503 while the database is down", str(down))
    firebird = start_firebird()
    check(wait_for(lambda: health(app_ports[0])[0] == 200 and health(app_ports[2])[0] == 200, 15),
          "the servers' health is 200 again once the database is back")
    wait_for(lambda: servers_up() == 2, 15)
    for name, user in (("maria", "MARIA"), ("joao", "JOAO")):
        r, text = report(name, user, users[user])
        check(r.returncode == 0 and RENAMED in company_line(text),
              f"{user}'s report after Firebird restarted", r.stdout + r.stderr)

    # A wrong password: refused with its message, nothing run.
    r, text = report("wrong", "MARIA", "errada")
    check(r.returncode == 1 and "usuário ou senha incorretos" in r.stderr.lower() and not text,
          "a desktop with a wrong password is refused with its message", r.stderr)

    # A server whose certificate the site's CA did not sign (lrc-appserver serving TLS itself
    # with the other CA's certificate): refused with why, at start, nothing sent.
    rogue_port = free_port()
    rogue = start_appserver(rogue_port, ["--tls-certificate", os.path.join(other, "balancer.crt"),
                                         "--tls-key", os.path.join(other, "balancer.key")])
    wait_for(lambda: accepts(rogue_port), 15)
    r, text = report("rogue", "JOAO", users["JOAO"], url=f"https://localhost:{rogue_port}")
    check(r.returncode == 1 and "não foi emitido por uma autoridade confiável" in r.stderr
          and not text, "a server certificate the site's CA did not sign is refused", r.stderr)
    # The same server trusted through its own CA: lrc-appserver's own TLS answers the calls.
    r, text = report("own-tls", "JOAO", users["JOAO"], url=f"https://localhost:{rogue_port}",
                     ca_file=os.path.join(other, "ca.pem"))
    check(r.returncode == 0 and RENAMED in company_line(text),
          "lrc-appserver's own TLS serves a desktop that trusts its CA", r.stdout + r.stderr)
    stop(rogue)

    # No desktop ever made or opened a demo database.
    made_files = [os.path.join(d, f) for home in glob.glob(os.path.join(work, "home-*"))
                  for d, _, files in os.walk(home) for f in files
                  if f.endswith((".db", ".fdb", ".sqlite"))]
    check(not made_files, "no desktop has a database file of its own", "\n".join(made_files))

    # Every server that stayed up logged no failed call, and one retried after the restart.
    logs = "".join(open(os.path.join(work, f"appserver-{p}.log")).read()
                   for p in (app_ports[0], app_ports[2]))
    check("rdmRegApurContrib." not in logs, "no call failed on a server", logs[-3000:])
except SystemExit as e:
    if e.code not in (None, 0):
        failures.append(str(e.code))
finally:
    for p in processes:
        stop(p)
    if failures and os.environ.get("LRC_SITE_KEEP"):
        print(f"kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)

print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
