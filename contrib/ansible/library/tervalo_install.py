#!/usr/bin/python3
# -*- coding: utf-8 -*-
# The Ansible module for the Tervalo/2 installer: installs, checks and
# removes the product on a managed machine through the installer's own
# automation interface (its settings, --dry-run, --verify, --uninstall and
# the OS2_RESULT document).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: tervalo_install
short_description: Install, verify or uninstall Tervalo/2 with its installer
description:
  - Runs the Tervalo/2 installer (C(INSTALL.EXE)) unattended on the managed machine and reports what it did
    from the installer's result document (C(OS2_RESULT)).
  - With C(state=present) the installer's dry run (C(--dry-run)) comes first; when it shows nothing to do,
    nothing is run and the task is not changed, so a second run of a playbook changes nothing.
  - Check mode runs the dry run only, which writes nothing at all on the machine.
  - Diff mode shows the C(LIBPATH) line of C(CONFIG.SYS) before and after.
version_added: "1.0.0"
options:
  installer:
    description: Path of the installer program file on the managed machine (its name must hold C(.EXE)).
    type: path
    required: true
  target:
    description: The OS/2 path of the target directory, such as C(C:\TVL2).
    type: str
    required: true
  prefix:
    description:
      - The machine's OS/2 prefix (C(OS2_PREFIX)), the folder whose C(drives/) map the drive letters.
      - When not given, the installer's default (C(~/.local/share/os2)) of the remote user.
    type: path
  components:
    description:
      - The optional components to install, by the options dialog's numbers (1 to 5). A component whose
        prerequisite is not listed gets it added, as the options dialog adds it.
      - An empty list installs only the base; when not given, all components.
    type: list
    elements: int
  configsys:
    description: Whether C(.;) may be put at the front of C(LIBPATH) in C(CONFIG.SYS) (question 305).
    type: bool
    default: true
  desktop:
    description: Whether the desktop object may be created (question 314).
    type: bool
    default: true
  state:
    description:
      - C(present) installs (nothing is done when the dry run finds nothing to change).
      - C(absent) uninstalls with C(--uninstall); a file the user changed since is kept and the task fails.
      - C(verified) fails when C(--verify) finds any deviation from what was installed.
    type: str
    choices: [present, absent, verified]
    default: present
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
author:
  - The Tervalo/2 installer's developers
"""

EXAMPLES = r"""
- name: Tervalo/2 is installed in C:\TVL2 with HLLAPI and SEND/RECEIVE
  tervalo_install:
    installer: /srv/dist/tervalo/INSTALL.EXE
    target: 'C:\TVL2'
    prefix: /home/op/.local/share/os2
    components: [1, 2]
    desktop: false

- name: Tervalo/2 is as installed
  tervalo_install:
    installer: /srv/dist/tervalo/INSTALL.EXE
    target: 'C:\TVL2'
    state: verified

- name: Tervalo/2 is removed
  tervalo_install:
    installer: /srv/dist/tervalo/INSTALL.EXE
    target: 'C:\TVL2'
    state: absent
"""

RETURN = r"""
result:
  description:
    - The installer's result document, whose schema is shell/result.schema.json in the installer's sources.
    - It holds the outcome, the category, the exit code, the message, the files created, replaced, unchanged
      and deleted, and the CONFIG.SYS and desktop actions.
  returned: when the installer ran
  type: dict
  sample:
    version: 1
    run: install
    outcome: complete
    exitCode: 0
    category: none
    changed: true
    target: 'C:\TVL2'
rc:
  description: The installer's exit code.
  returned: when the installer ran
  type: int
  sample: 0
stdout_lines:
  description: The installer's standard output (the dry run's plan, the deviations of a verify).
  returned: when the installer ran
  type: list
  elements: str
stderr_lines:
  description: The installer's standard error (its notices and messages).
  returned: when the installer ran
  type: list
  elements: str
plan:
  description: The dry run's plan, one action a line.
  returned: with C(state=present)
  type: list
  elements: str
  sample: ['mkdir C:\TVL2', 'create C:\TVL2\TVL.EXE', 'libpath before LIBPATH=C:\OS2\DLL;']
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule


def installer_environment(module):
    env = {"OS2_UI": "none", "OS2_UNCHANGED": "skip"}
    params = module.params
    if params["prefix"]:
        env["OS2_PREFIX"] = params["prefix"]
    components = params["components"]
    if components is not None:
        for number in components:
            if number < 1 or number > 5:
                module.fail_json(msg="components are numbers from 1 to 5, not %d" % number)
        env["OS2_COMPONENTS"] = ",".join(str(n) for n in sorted(set(components))) if components else "none"
    env["OS2_CONFIGSYS"] = "yes" if params["configsys"] else "no"
    env["OS2_DESKTOP"] = "yes" if params["desktop"] else "no"
    return env


def run_installer(module, arguments, env):
    """Runs the installer; returns rc, stdout, stderr and its result document (or None)."""
    result_file = os.path.join(module.tmpdir, "tervalo-result.json")
    if os.path.lexists(result_file):
        os.unlink(result_file)
    run_env = dict(env)
    run_env["OS2_RESULT"] = result_file
    # No display: the installer must never open a window on the managed machine.
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "OS2_UI_SCRIPT"):
        os.environ.pop(name, None)
    rc, out, err = module.run_command(
        [module.params["installer"]] + arguments, environ_update=run_env, check_rc=False
    )
    document = None
    if os.path.exists(result_file):
        with open(result_file, encoding="utf-8") as f:
            document = json.load(f)
        os.unlink(result_file)
    return rc, out, err, document


def libpath_diff(document, path="CONFIG.SYS"):
    config = (document or {}).get("configSys") or {}
    before = config.get("before")
    after = config.get("after")
    if config.get("action") not in ("added", "wouldAdd"):
        after = before
    return {
        "before": (before + "\n") if before else "",
        "after": (after + "\n") if after else "",
        "before_header": "%s LIBPATH" % path,
        "after_header": "%s LIBPATH" % path,
    }


def fail_from(module, what, rc, out, err, document, **extra):
    message = None
    if document:
        message = document.get("message")
    if not message:
        lines = [line for line in err.splitlines() if line.strip()]
        message = lines[-1] if lines else "the installer ended with exit code %d" % rc
    module.fail_json(
        msg="%s: %s" % (what, message),
        rc=rc,
        result=document,
        stdout_lines=out.splitlines(),
        stderr_lines=err.splitlines(),
        **extra
    )


def ensure_present(module, env):
    target = module.params["target"]
    rc, out, err, plan_document = run_installer(module, ["--dry-run", target], env)
    plan = out.splitlines()
    if rc != 0 or plan_document is None:
        fail_from(module, "the dry run failed", rc, out, err, plan_document, plan=plan)
    changed = bool(plan_document.get("changed"))
    diff = libpath_diff(plan_document)
    if module.check_mode or not changed:
        module.exit_json(changed=changed, rc=rc, result=plan_document, plan=plan, diff=diff,
                         stdout_lines=plan, stderr_lines=err.splitlines())
    rc, out, err, document = run_installer(module, [target], env)
    if rc not in (0,) or document is None:
        fail_from(module, "the install failed", rc, out, err, document, plan=plan)
    module.exit_json(changed=bool(document.get("changed")), rc=rc, result=document, plan=plan,
                     diff=libpath_diff(document), stdout_lines=out.splitlines(), stderr_lines=err.splitlines())


def ensure_verified(module, env):
    rc, out, err, document = run_installer(module, ["--verify", module.params["target"]], env)
    if rc != 0:
        fail_from(module, "verify found the install not as installed" if rc == 5 else "verify failed", rc, out, err,
                  document)
    module.exit_json(changed=False, rc=rc, result=document, stdout_lines=out.splitlines(),
                     stderr_lines=err.splitlines())


def ensure_absent(module, env):
    target = module.params["target"]
    # Whether there is anything to remove: verify reads the record alone
    # (exit 2: nothing recorded for the target).
    rc, out, err, document = run_installer(module, ["--verify", target], env)
    if rc == 2:
        module.exit_json(changed=False, rc=rc, result=document, stdout_lines=out.splitlines(),
                         stderr_lines=err.splitlines())
    if module.check_mode:
        module.exit_json(changed=True, rc=rc, result=document, stdout_lines=out.splitlines(),
                         stderr_lines=err.splitlines())
    rc, out, err, document = run_installer(module, ["--uninstall", target], env)
    if rc != 0 or document is None:
        fail_from(module, "the uninstall kept changed files" if rc == 5 else "the uninstall failed", rc, out, err,
                  document)
    module.exit_json(changed=bool(document.get("changed", True)), rc=rc, result=document,
                     stdout_lines=out.splitlines(), stderr_lines=err.splitlines())


def main():
    module = AnsibleModule(
        argument_spec=dict(
            installer=dict(type="path", required=True),
            target=dict(type="str", required=True),
            prefix=dict(type="path"),
            components=dict(type="list", elements="int"),
            configsys=dict(type="bool", default=True),
            desktop=dict(type="bool", default=True),
            state=dict(type="str", default="present", choices=["present", "absent", "verified"]),
        ),
        supports_check_mode=True,
    )
    if not os.path.isfile(module.params["installer"]):
        module.fail_json(msg="the installer %s is not a file on the managed machine" % module.params["installer"])
    env = installer_environment(module)
    state = module.params["state"]
    if state == "present":
        ensure_present(module, env)
    elif state == "verified":
        ensure_verified(module, env)
    else:
        ensure_absent(module, env)


if __name__ == "__main__":
    main()
