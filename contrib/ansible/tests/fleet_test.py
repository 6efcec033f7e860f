#!/usr/bin/python3
"""The Ansible module against a fleet of eight simulated machines.

fleet_test.py INSTALLER PRIVATE-MOUNTS: runs contrib/ansible/tervalo.yml with Debian's
ansible-core over an inventory of eight machines m1..m8, each a local
connection with an OS/2 prefix of its own; m8's drive C: is a 1 MiB tmpfs
filled to a few KB, mounted in a private mount namespace (so the test needs
root; without it, or without ansible-playbook, it reports a skip: exit 77).

It checks, in order: check mode with diff changes nothing on any machine and
reports changed on the seven, with the LIBPATH line before and after, and
fails on the full one as its install will (the space check's 326); a real run
installs on seven and fails on the full one with the installer's reason; a
second run changes nothing; state verified passes; a file changed by hand
makes verified fail on that machine only; state absent uninstalls and leaves
each prefix as it was before the first run, except the CONFIG.BAK the edits
made. Every result document the module returns is held to the schema, and
ansible-lint (where installed) finds nothing in the playbook.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
ANSIBLE_DIR = os.path.dirname(HERE)
REPOSITORY = os.path.dirname(os.path.dirname(ANSIBLE_DIR))
PLAYBOOK = os.path.join(ANSIBLE_DIR, "tervalo.yml")
SCHEMA = os.path.join(REPOSITORY, "shell", "result.schema.json")
CONFIG = "REM fleet\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n"
REWRITTEN = "REM fleet\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n"
MACHINES = ["m%d" % n for n in range(1, 9)]
FULL = "m8"
# Components 1, 2 and 4 of the playbook, with the base.
INSTALLED = sorted(["TVL.EXE", "TVL.ICO", "TVL.HLP", "TVLKEYB.DAT", "TVLCPG.DAT", "HLLAPI32.DLL", "HLLPM.DLL",
                    "HLLDEMO.CMD", "SEND.EXE", "RECEIVE.EXE", "KEYSHOW.EXE"])

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def skip(why):
    print("SKIPPED: " + why, flush=True)
    sys.exit(SKIP)


def snapshot(root):
    """Every entry under root: type, mode, size, bytes, link target, time."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            entry = (st.st_mode, st.st_size, st.st_mtime_ns)
            if os.path.islink(path):
                entry += (os.readlink(path),)
                if name in dirs:
                    dirs.remove(name)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entry += (f.read(),)
            state[os.path.relpath(path, root)] = entry
    return state


def content(root):
    """What a user would call the machine's state: files and links with their bytes and modes, and the
    folders; no times."""
    return {name: entry[:2] + entry[3:] if not (entry[0] & 0o040000) else ("folder",)
            for name, entry in snapshot(root).items()}


def make_machine(root, name, full):
    prefix = os.path.join(root, name)
    os.makedirs(os.path.join(prefix, "drives"))
    os.makedirs(os.path.join(prefix, "drive_c"))
    os.makedirs(os.path.join(prefix, "desktop"))
    if full:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "fleet-full",
                        os.path.join(prefix, "drive_c")], check=True)
    os.symlink("../drive_c", os.path.join(prefix, "drives", "c:"))
    os.symlink("/", os.path.join(prefix, "drives", "z:"))
    with open(os.path.join(prefix, "drive_c", "CONFIG.SYS"), "w", newline="") as f:
        f.write(CONFIG)
    if full:
        # Full but for a few blocks: the first product file cannot be written.
        stat = os.statvfs(os.path.join(prefix, "drive_c"))
        filler = stat.f_bavail * stat.f_frsize - 16 * 1024
        with open(os.path.join(prefix, "drive_c", "FILLER.DAT"), "wb") as f:
            f.write(b"\0" * filler)
    return prefix


def run_playbook(scratch, inventory, extra=(), env_extra=None):
    env = dict(os.environ)
    env.update({
        "HOME": os.path.join(scratch, "home"),
        "ANSIBLE_CONFIG": os.path.join(scratch, "ansible.cfg"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(scratch, "tmp-local"),
        "ANSIBLE_REMOTE_TMP": os.path.join(scratch, "tmp-remote"),
        "ANSIBLE_STDOUT_CALLBACK": "json",
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_FORKS": "8",
        "ANSIBLE_HOST_KEY_CHECKING": "0",
    })
    env.pop("DISPLAY", None)
    env.update(env_extra or {})
    command = ["ansible-playbook", "-i", inventory, PLAYBOOK] + list(extra)
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    try:
        report = json.loads(done.stdout)
    except ValueError:
        print(done.stdout, done.stderr, flush=True)
        raise
    task = report["plays"][0]["tasks"][0]
    return done.returncode, task["hosts"]


def validate(results, stage):
    try:
        import jsonschema
    except ImportError:
        skip("python3-jsonschema is not installed")
    with open(SCHEMA, encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    for host, result in sorted(results.items()):
        document = result.get("result")
        check(isinstance(document, dict), "%s %s: the task returned no result document" % (stage, host))
        if isinstance(document, dict):
            errors = [e.message for e in validator.iter_errors(document)]
            check(not errors, "%s %s: the result breaks the schema: %s" % (stage, host, errors[:1]))


def installed_files(prefix):
    folder = os.path.join(prefix, "drive_c", "TVL2")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def read(path):
    with open(path, "r", newline="") as f:
        return f.read()


def fleet(scratch, installer):
    for folder in ("home", "tmp-local", "tmp-remote"):
        os.makedirs(os.path.join(scratch, folder))
    with open(os.path.join(scratch, "ansible.cfg"), "w") as f:
        f.write("[defaults]\ninterpreter_python = /usr/bin/python3\n")
    prefixes = {name: make_machine(scratch, name, name == FULL) for name in MACHINES}
    inventory = os.path.join(scratch, "hosts")
    with open(inventory, "w") as f:
        f.write("[tervalo]\n")
        for name in MACHINES:
            f.write("%s tervalo_prefix=%s\n" % (name, prefixes[name]))
        f.write("\n[tervalo:vars]\nansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n")
        f.write("tervalo_installer=%s\n" % installer)
    first = {name: content(prefixes[name]) for name in MACHINES}

    # Check mode with diff: the plan everywhere, nothing written anywhere.
    # The full machine's plan fails as its install will, with the space
    # check's 326: a plan that reported "changed" there would promise an
    # install that cannot happen.
    before = {name: snapshot(prefixes[name]) for name in MACHINES}
    rc, hosts = run_playbook(scratch, inventory, ["--check", "--diff"])
    check(rc == 2, "check mode: ansible-playbook exit code %d, not 2 (the full machine fails)" % rc)
    for name in MACHINES:
        result = hosts.get(name, {})
        check(snapshot(prefixes[name]) == before[name], "check mode %s: the machine was written to" % name)
        if name == FULL:
            document = result.get("result") or {}
            check(result.get("failed") is True and "Error writing output file." in result.get("msg", ""),
                  "check mode %s: the full machine's plan did not fail with 326: %r" % (name, result.get("msg")))
            check(document.get("run") == "dryRun" and document.get("category") == "diskFull",
                  "check mode %s: result run %r category %r" % (name, document.get("run"), document.get("category")))
            continue
        check(result.get("changed") is True and not result.get("failed"),
              "check mode %s: changed %r failed %r %s" % (name, result.get("changed"), result.get("failed"),
                                                         result.get("msg", "")))
        diff = result.get("diff") or {}
        if isinstance(diff, list):
            diff = diff[0] if diff else {}
        check(diff.get("before") == "LIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\n" and
              diff.get("after") == "LIBPATH=.;C:\\OS2\\DLL;C:\\MMOS2\\DLL;\n",
              "check mode %s: the diff is %r" % (name, diff))
        check((result.get("result") or {}).get("run") == "dryRun", "check mode %s: not a dry run" % name)
    validate(hosts, "check mode")

    # The real run: seven installed, the full one fails with its reason.
    rc, hosts = run_playbook(scratch, inventory, ["--diff"])
    check(rc == 2, "install: ansible-playbook exit code %d, not 2 (one host failed)" % rc)
    for name in MACHINES:
        result = hosts.get(name, {})
        document = result.get("result") or {}
        if name == FULL:
            check(result.get("failed") is True, "install %s: the full machine did not fail" % name)
            check("Error writing output file." in result.get("msg", ""),
                  "install %s: the failure's message is %r" % (name, result.get("msg")))
            check(document.get("category") == "diskFull" and document.get("exitCode") == 2,
                  "install %s: result category %r exit code %r" % (name, document.get("category"),
                                                                   document.get("exitCode")))
            continue
        check(result.get("changed") is True and not result.get("failed"),
              "install %s: changed %r failed %r %s" % (name, result.get("changed"), result.get("failed"),
                                                      result.get("msg", "")))
        check(installed_files(prefixes[name]) == INSTALLED, "install %s: files %r" % (name,
                                                                                  installed_files(prefixes[name])))
        check(read(os.path.join(prefixes[name], "drive_c", "CONFIG.SYS")) == REWRITTEN,
              "install %s: CONFIG.SYS not rewritten" % name)
        check(document.get("outcome") == "complete", "install %s: outcome %r" % (name, document.get("outcome")))
    validate(hosts, "install")

    # A second run: nothing changed on the seven.
    before = {name: snapshot(prefixes[name]) for name in MACHINES if name != FULL}
    rc, hosts = run_playbook(scratch, inventory)
    for name in MACHINES:
        if name == FULL:
            check(hosts.get(name, {}).get("failed") is True, "second run %s: the full machine did not fail" % name)
            continue
        result = hosts.get(name, {})
        check(result.get("changed") is False and not result.get("failed"),
              "second run %s: changed %r failed %r %s" % (name, result.get("changed"), result.get("failed"),
                                                         result.get("msg", "")))
        check(snapshot(prefixes[name]) == before[name], "second run %s: the machine was written to" % name)
    validate(hosts, "second run")

    # Verified on all seven; a file changed by hand on m3 fails it there only.
    seven = [name for name in MACHINES if name != FULL]
    changed_file = os.path.join(prefixes["m3"], "drive_c", "TVL2", "TVL.HLP")
    kept_copy = os.path.join(scratch, "TVL.HLP.as-installed")
    shutil.copy2(changed_file, kept_copy)
    with open(changed_file, "ab") as f:
        f.write(b"changed by hand")
    rc, hosts = run_playbook(scratch, inventory, ["-e", "tervalo_state=verified", "--limit", ",".join(seven)])
    for name in seven:
        result = hosts.get(name, {})
        if name == "m3":
            check(result.get("failed") is True and (result.get("result") or {}).get("category") == "deviations",
                  "verified %s: a changed file passed (%r)" % (name, result.get("msg")))
            check(any("TVL.HLP" in line for line in result.get("stdout_lines", [])),
                  "verified %s: the deviation is not named: %r" % (name, result.get("stdout_lines")))
        else:
            check(result.get("changed") is False and not result.get("failed"),
                  "verified %s: %r" % (name, result.get("msg")))
    validate(hosts, "verified")
    # m3 put back by hand as installed: verified passes there again.
    shutil.copy2(kept_copy, changed_file)
    rc, hosts = run_playbook(scratch, inventory, ["-e", "tervalo_state=verified", "--limit", "m3"])
    check(not hosts.get("m3", {}).get("failed"), "verified m3 after the repair: %r" % hosts.get("m3", {}).get("msg"))

    # Uninstalled: each of the seven as before the first run but CONFIG.BAK.
    rc, hosts = run_playbook(scratch, inventory, ["-e", "tervalo_state=absent", "--limit", ",".join(seven)])
    check(rc == 0, "absent: ansible-playbook exit code %d" % rc)
    for name in seven:
        result = hosts.get(name, {})
        check(result.get("changed") is True and not result.get("failed"),
              "absent %s: changed %r failed %r %s" % (name, result.get("changed"), result.get("failed"),
                                                     result.get("msg", "")))
        now = content(prefixes[name])
        backup = os.path.join("drive_c", "CONFIG.BAK")
        check(backup in now, "absent %s: no CONFIG.BAK" % name)
        now.pop(backup, None)
        # Folders the installer keeps for its own bookkeeping, left empty.
        for extra in sorted(set(now) - set(first[name])):
            if now[extra] == ("folder",) and not os.listdir(os.path.join(prefixes[name], extra)):
                now.pop(extra)
        differs = sorted(set(now) ^ set(first[name]) | {k for k in now if k in first[name] and now[k] != first[name][k]})
        check(not differs, "absent %s: the prefix differs from before the first run in %s" % (name, differs[:6]))
    validate(hosts, "absent")
    rc, hosts = run_playbook(scratch, inventory, ["-e", "tervalo_state=absent", "--limit", ",".join(seven)])
    for name in seven:
        check(hosts.get(name, {}).get("changed") is False, "absent again %s: changed" % name)

    # The module's own documentation, as ansible-doc reads it.
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), ANSIBLE_CONFIG=os.path.join(scratch, "ansible.cfg"))
    doc = subprocess.run(["ansible-doc", "-M", os.path.join(ANSIBLE_DIR, "library"), "--json", "tervalo_install"],
                         env=env, capture_output=True, text=True, timeout=300)
    check(doc.returncode == 0, "ansible-doc: %s" % doc.stderr.strip())
    if doc.returncode == 0:
        entry = json.loads(doc.stdout).get("tervalo_install", {})
        options = (entry.get("doc") or {}).get("options", {})
        check(sorted(options) == ["components", "configsys", "desktop", "installer", "prefix", "state", "target"],
              "ansible-doc: options %r" % sorted(options))
        check(bool(entry.get("examples")) and "result" in (entry.get("return") or {}),
              "ansible-doc: EXAMPLES or RETURN missing")

    # The playbook under ansible-lint, where Debian has it.
    if shutil.which("ansible-lint"):
        lint = subprocess.run(["ansible-lint", "--offline", "--nocolor", "-q", "tervalo.yml"], cwd=ANSIBLE_DIR,
                              env=env, capture_output=True, text=True, timeout=600)
        check(lint.returncode == 0, "ansible-lint: %s%s" % (lint.stdout, lint.stderr))
    else:
        print("NOTE: ansible-lint is not installed; the playbook was not linted", flush=True)


def main():
    if len(sys.argv) != 3:
        print("usage: fleet_test.py INSTALLER PRIVATE-MOUNTS", file=sys.stderr)
        return 2
    installer = os.path.abspath(sys.argv[1])
    private_mounts = os.path.abspath(sys.argv[2])
    if not shutil.which("ansible-playbook"):
        skip("ansible-playbook is not installed (Debian's ansible-core)")
    if os.geteuid() != 0:
        skip("the full machine's tmpfs needs root (a private mount namespace)")
    if os.environ.get("FLEET_TEST_NAMESPACE") != "1":
        # Once more inside a private mount namespace: the tmpfs is seen by
        # nobody else and goes with the namespace, whatever happens. The
        # tests' private-mounts makes one also inside a chroot, where
        # unshare(1) cannot make "/" private; it exits 77 when refused.
        env = dict(os.environ, FLEET_TEST_NAMESPACE="1")
        try:
            done = subprocess.run([private_mounts, sys.executable, os.path.abspath(__file__), installer,
                                   private_mounts], env=env)
        except OSError as error:
            skip("no private mount namespace can be made: %s" % error)
        return done.returncode
    scratch = tempfile.mkdtemp(prefix="fleet-ansible.")
    try:
        fleet(scratch, installer)
    finally:
        subprocess.run(["umount", os.path.join(scratch, FULL, "drive_c")], stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures), flush=True)
        return 1
    print("every check passed on %d machines" % len(MACHINES), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
