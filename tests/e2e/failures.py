"""Failures as a user meets them, the same rows through both front ends: the
real windowed installer (driven with the keyboard, its page read through the
desktop accessibility interface) and tarvello-setup.

Rows: a missing part, a damaged part, a read-only projects folder, a space
check that refuses the run, a disk that fills up during the run, and a
removal that cannot move a bundle aside. Each row checks, for each front
end: the end text (the page's, tarvello-setup's summary: the same facts),
the journal (which records every line of it), the exit status, that the two
bundles are of one version, and that no empty bundle folder nor staging name
is left in the applications folder.

Faults that rights alone cannot make for the superuser are made as the
superuser makes them: a read-only bind mount, a small file system of its
own, the immutable attribute. Started by accessibility.sh on a private D-Bus
user bus; needs the superuser, in a mount namespace of its own (ctest's).

    failures.py <build folder>
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import accessibility as a
from accessibility import Failure, check, wait_for, keys, elements, role, named

# The window's run pauses this long at each report where a row must act
# during the run (SETUP_TEST_PACE_MS).
PACE_MS = "300"


def sh(*cmd):
    subprocess.run(list(cmd), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def product(root, version):
    """The sample product of a version; each bundle says which it is, and the
    program carries 2 MiB that do not compress, which take a moment to unpack."""
    rnd = random.Random(version).randbytes(2 * 1024 * 1024)
    files = {
        "prog1/Contents/MacOS/Tarvello": b"#!/bin/sh\necho Tarvello\n",
        "prog1/Contents/version": b"%d\n" % version,
        "prog1/Contents/Resources/donnees.bin": rnd,
        "prog2/Contents/MacOS/Tarvhelp": b"#!/bin/sh\necho Tarvhelp\n",
        "prog2/Contents/version": b"%d\n" % version,
        "aide/index.html": b"aide %d\n" % version,
        "data/Projets/Exemple.prj": b"projet\n",
        "data/Reference/Modele.ref": b"reference\n",
        "data/Tarvello.ini": b"<conf>\r\n<pres><disp>O</disp></pres>\r\n</conf>\r\n",
    }
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


class Case:
    """One front end's world for one row: a sandbox, the installer bundles of
    versions 1 and 2, the faults put on it and taken off at the end."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="panne-")
        self.root = os.path.join(self.tmp, "root")
        self.home = os.path.join(self.tmp, "home")
        self.apps = os.path.join(self.root, "Applications")
        self.prog = os.path.join(self.apps, "Tarvello.app")
        self.help = os.path.join(self.apps, "Tarvhelp.app")
        self.shared = os.path.join(self.root, "Users", "Shared", "Tarvello")
        self.projects = os.path.join(self.tmp, "projets")
        os.makedirs(os.path.join(self.home, "Desktop"))
        os.makedirs(self.apps)
        os.makedirs(self.shared)
        with open(os.path.join(self.shared, "inst.dbg"), "w"):
            pass   # the journal on
        self.bundles = {}
        for v in (1, 2):
            src = os.path.join(self.tmp, "produit%d" % v)
            product(src, v)
            b = os.path.join(self.tmp, "livraison%d" % v, "Setup_Tarvello.app")
            sh(os.path.join(a.BUILD, "packsetup"), "bundle", "--version", "%d.0" % v, "--prog1", src + "/prog1",
               "--prog2", src + "/prog2", "--aide", src + "/aide", "--data", src + "/data", b)
            self.bundles[v] = b
        self.undo = []

    def env(self, **extra):
        env = dict(os.environ, SETUP_ROOT=self.root, HOME=self.home, **extra)
        return env

    def unattended(self, version, *args, stop_at_part=None, filler=None):
        """tarvello-setup of a version: its status, summary and errors. With
        `stop_at_part`, the run is held still when it starts that part while
        `filler` runs."""
        env = self.env()
        if stop_at_part:
            env["SETUP_TEST_PACE_MS"] = PACE_MS   # the part lasts until the stop
        env.pop("DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        p = subprocess.Popen([os.path.join(self.bundles[version], "Contents/MacOS/tarvello-setup")] + list(args),
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        err = []
        if stop_at_part:
            for line in p.stderr:
                err.append(line)
                if "Décompactage de " + stop_at_part in line:
                    p.send_signal(signal.SIGSTOP)
                    filler()
                    p.send_signal(signal.SIGCONT)
                    break
        out, rest = p.communicate(timeout=a.PATIENCE)
        return p.returncode, out.strip(), "".join(err) + rest

    def install_v1(self, *components):
        status, out, err = self.unattended(1, "install", "--components", ",".join(components),
                                           "--projects-dir", self.projects)
        check(status == 0, "version 1 did not install: " + err)

    def mount_small(self, size):
        sh("mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", self.apps)
        self.undo.append(lambda: sh("umount", "-l", self.apps))

    def read_only(self, path):
        sh("mount", "--bind", path, path)
        self.undo.append(lambda: sh("umount", "-l", path))
        sh("mount", "-o", "remount,bind,ro", path)

    def immutable(self, path):
        sh("chattr", "+i", path)
        self.undo.append(lambda: sh("chattr", "-i", path))

    def fill(self):
        """Fills the applications folder's file system to the last block."""
        try:
            with open(os.path.join(self.apps, ".plein"), "wb") as f:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
        except OSError:
            pass

    def close(self):
        for undo in reversed(self.undo):
            try:
                undo()
            except subprocess.CalledProcessError:
                pass
        # Nothing is removed through a mount still in place: the world is
        # left as it is, and said.
        with open("/proc/self/mountinfo") as f:
            held = [line.split()[4] for line in f if line.split()[4].startswith(self.tmp + "/")]
        if held:
            raise Failure("still mounted, left in place: %r" % held)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- what is left ----------------------------------------------------------------

    def versions(self):
        def version(bundle):
            try:
                with open(os.path.join(bundle, "Contents", "version")) as f:
                    return f.read().strip()
            except OSError:
                return None
        return version(self.prog), version(self.help)

    def leftovers(self):
        """Names in the applications folder that are neither whole bundles nor the filler."""
        out = []
        for name in sorted(os.listdir(self.apps)):
            full = os.path.join(self.apps, name)
            if name == ".plein":
                continue
            if name not in ("Tarvello.app", "Tarvhelp.app"):
                out.append(name)
            elif not any(files for _, _, files in os.walk(full)):
                out.append(name + " (vide)")
        return out

    def journal(self):
        """The lines of the last journal, without their date stamps."""
        folder = os.path.join(self.shared, "Journaux")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        if not names:
            return []
        with open(os.path.join(folder, names[-1]), "rb") as f:
            text = f.read().decode("latin-1")
        return [line[line.find("] ") + 2:] for line in text.split("\r\n") if line]

    def plain(self, text):
        """A text with this world's own folder written the same for every world."""
        return text.replace(self.tmp, "<bac>")


# --- the window --------------------------------------------------------------------------------

def press(button):
    button.queryAction().doAction(0)


def answer_questions(app):
    """Every question the run asks is given up, as tarvello-setup gives it up:
    "Non", else "OK"."""
    alert = a.alert_of(app)
    if alert is None:
        return
    buttons = {e.name: e for e in elements(alert) if role(e) == "push button"}
    for name in ("Non", "Annuler", "Abandonner", "OK"):
        if name in buttons:
            press(buttons[name])
            time.sleep(0.2)
            return


def page_text(win, first):
    for e in elements(win):
        if role(e) == "label" and e.name.startswith(first):
            return e.name
    return None


def windowed_install(case, version, during=None):
    """The proposed choices of the component page, on the keyboard; the end
    text of the page and the installer's exit status. `during` is done once
    the run unpacks."""
    env = case.env(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    if during:
        env["SETUP_TEST_PACE_MS"] = PACE_MS
    setup = subprocess.Popen([os.path.join(case.bundles[version], "Contents/MacOS/Setup_Tarvello")], env=env)
    try:
        app = wait_for("the installer on the accessibility bus", lambda: a.application(setup.pid))
        title = "Installation Tarvello %d.0" % version
        # Each key once the page has the keyboard, which the display (it has
        # no window manager) gives it here: one sent earlier is lost.
        welcome = wait_for("the welcome page", lambda: a.window(app, "Installation Tarvello V%d.0" % version))
        a.focus_is(welcome, "radio button", "Installer Tarvello")
        a.give_keyboard(setup.pid, "Installation Tarvello V%d.0" % version)
        keys("Return")
        directory = wait_for("the directory page", lambda: a.window(app, title, "Répertoire des projets :"))
        a.focus_is(directory, "text", "Répertoire des projets :")
        # Pressed through the accessibility tree: with no window manager, a
        # key sent as the page appears can pass for the last one's repeat.
        press(named(directory, "push button", "Suivant >"))
        page = wait_for("the component page", lambda: a.window(app, title, "Installation d'Tarvello"))
        wait_for("the component page's choices",
                 lambda: any(role(e) == "label" and e.name.startswith("Cliquez sur Installer") for e in elements(page)))
        time.sleep(0.3)   # the key that opened it is up
        a.give_keyboard(setup.pid, title)
        keys("Return")   # "Installer >"
        def ended():
            answer_questions(app)
            return page_text(page, "Installation ") is not None and \
                not any(e.name.startswith("Veuillez patienter") for e in elements(page))
        if during:
            wait_for("the run's unpacking", lambda: answer_questions(app) or
                     any(role(e) == "label" and e.name.startswith("Décompression") for e in elements(page)))
            during()
        wait_for("the run's end", ended, patience=3 * a.PATIENCE)
        text = page_text(page, "Installation ")
        keys("Escape")   # "Quitter"
        wait_for("the welcome page back", lambda: a.window(app, "Installation Tarvello V%d.0" % version) is not None
                 and a.window(app, title) is None)
        time.sleep(0.3)
        a.give_keyboard(setup.pid, "Installation Tarvello V%d.0" % version)
        keys("Escape")
        return text, setup.wait(a.PATIENCE)
    finally:
        if setup.poll() is None:
            setup.kill()
            setup.wait()


def windowed_removal(case, version):
    env = case.env(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    setup = subprocess.Popen([os.path.join(case.bundles[version], "Contents/MacOS/Setup_Tarvello"), "uninstall"],
                             env=env)
    try:
        app = wait_for("the installer on the accessibility bus", lambda: a.application(setup.pid))
        wait_for("the removal page", lambda: a.removal_waits(app))
        a.give_keyboard(setup.pid, a.REMOVAL)
        keys("Return")   # "Désinstaller >"
        alert = wait_for("the removal's end", lambda: a.alert_of(app), patience=3 * a.PATIENCE)
        label = [e.name for e in elements(alert) if role(e) == "label"]
        check(label, "the removal's end says nothing")
        press(next(e for e in elements(alert) if role(e) == "push button" and e.name == "OK"))
        return label[0], setup.wait(a.PATIENCE)
    finally:
        if setup.poll() is None:
            setup.kill()
            setup.wait()


# --- the rows ----------------------------------------------------------------------------------

def missing_part(case):
    case.install_v1("program", "product-link")
    os.remove(os.path.join(case.bundles[2], "Contents", "InstData", "Prog2.txt"))
    return "install", {}, ("1", "1")


def damaged_part(case):
    case.install_v1("program", "product-link")
    path = os.path.join(case.bundles[2], "Contents", "InstData", "Prog1.txt")
    with open(path, "r+b") as f:
        size = os.fstat(f.fileno()).st_size
        f.seek(size // 2)
        digit = f.read(1)
        f.seek(size // 2)
        f.write(b"0" if digit != b"0" else b"1")
    return "install", {}, ("1", "1")


def read_only_projects(case):
    # Recorded by version 1's run, so that both front ends propose it; empty,
    # so that its content is proposed.
    case.install_v1("program", "product-link")
    shutil.rmtree(case.projects)
    os.makedirs(case.projects)
    case.read_only(case.projects)
    return "install", {}, ("2", "2")


def space_refused(case):
    case.mount_small("1m")
    return "install", {}, (None, None)


def disk_full(case):
    case.mount_small("8m")
    case.install_v1("program", "product-link")
    return "install", {"during": case.fill, "part": "Prog1"}, ("1", "1")


def bundle_stays(case):
    case.install_v1("program", "product-link")
    case.immutable(case.apps)
    return "removal", {}, ("1", "1")


ROWS = [
    ("missing part", missing_part, "Installation incomplète :"),
    ("damaged part", damaged_part, "Installation incomplète :"),
    ("read-only projects folder", read_only_projects, "Installation incomplète :"),
    ("space check refused", space_refused, "Installation incomplète :"),
    ("disk full mid-run", disk_full, "Installation incomplète :"),
    ("bundle cannot be moved aside", bundle_stays, "Désinstallation incomplète :"),
]


def run_row(name, prepare, first):
    texts = {}
    for front in ("window", "tarvello-setup"):
        case = Case()
        try:
            kind, extra, versions = prepare(case)
            if kind == "install":
                if front == "window":
                    text, status = windowed_install(case, 2, extra.get("during"))
                else:
                    status, text, err = case.unattended(
                        2, "install", stop_at_part=extra.get("part"), filler=extra.get("during"))
            else:
                if front == "window":
                    text, status = windowed_removal(case, 2)
                else:
                    status, text, err = case.unattended(2, "uninstall")
            where = "%s, %s" % (name, front)
            check(text is not None, where + ": no end text")
            text = text.replace("\r\n", "\n")
            check(text.startswith(first), where + ": the end reads %r" % text)
            check(status == (0 if front == "window" else 1), where + ": exit status %r" % status)
            journal = case.journal()
            for line in text.split("\n"):
                check("Résultat : " + line in journal, where + ": the journal lacks %r" % line)
            check(case.versions() == versions, where + ": the bundles are %r, not %r" % (case.versions(), versions))
            check(case.leftovers() == [], where + ": left in the applications folder: %r" % case.leftovers())
            texts[front] = case.plain(text)
        finally:
            case.close()
    # How much a full disk still lacked depends on the moment it filled up.
    for front in texts:
        texts[front] = re.sub(r"\(\d+ Mo nécessaires\)", "(… Mo nécessaires)", texts[front])
    check(texts["window"] == texts["tarvello-setup"],
          "%s: the page says %r, tarvello-setup %r" % (name, texts["window"], texts["tarvello-setup"]))
    return texts["window"]


def main():
    if os.geteuid() != 0:
        print("the rows need the superuser (mounts, attributes)", file=sys.stderr)
        return a.SKIP
    a.start_accessibility_bus()
    failed = []
    for name, prepare, first in ROWS:
        try:
            print("PASS: %s: %r" % (name, run_row(name, prepare, first)))
        except Failure as failure:
            print("FAIL:", failure, file=sys.stderr)
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        import pyatspi
    except (ImportError, ValueError) as missing:
        print("python3-pyatspi is missing (scripts/deps.sh):", missing, file=sys.stderr)
        sys.exit(a.SKIP)
    a.Atspi, a.pyatspi = Atspi, pyatspi
    sys.exit(main())
