"""The real installer as a screen reader and a keyboard-only user meet it.

Reads every page and message through the desktop accessibility interface
(AT-SPI, the one Orca reads), checking the role and the name of each control,
then installs and removes Tarvello with keys alone (xdotool, no click) and
checks the files. Started by accessibility.sh on a private D-Bus user bus.

    accessibility.py <build folder>
"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

PATIENCE = 60  # seconds for anything to happen on a loaded machine
SKIP = 77

BUILD = os.path.abspath(sys.argv[1])
INSTALLER = "Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(what, probe, patience=PATIENCE):
    """The first true value of probe(), polled until the patience runs out."""
    deadline = time.monotonic() + patience
    while True:
        try:
            value = probe()
        except Exception:  # an element that went away while it was read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("waited in vain for " + what)
        time.sleep(0.05)


# --- the accessibility bus -----------------------------------------------------------

def start_accessibility_bus():
    """The private user bus starts the launcher on the first question, and the
    launcher the accessibility bus and its registry, as on a desktop."""
    wait_for("the accessibility bus", lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0)


# --- the sandbox and the product ---------------------------------------------------------

SAMPLE = {
    "prog1/Contents/MacOS/Tarvello": "#!/bin/sh\necho Tarvello\n",
    "prog1/Contents/Info.plist": "prog1 Info.plist\n",
    "prog2/Contents/MacOS/Tarvhelp": "#!/bin/sh\necho Tarvhelp\n",
    "prog2/Contents/Info.plist": "prog2 Info.plist\n",
    "aide/index.html": "aide\n",
    "data/Projets/Exemple.prj": "projet\n",
    "data/Reference/Modèle.ref": "référence\n",
    "data/Tarvello.ini": "<conf>\r\n<pres><disp>O</disp></pres>\r\n</conf>\r\n",
}


class World:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="a11y-")
        self.root = os.path.join(self.tmp, "root")
        self.home = os.path.join(self.tmp, "maison d'été")
        self.bundle = os.path.join(self.tmp, "livraison", "Setup_Tarvello.app")
        self.prog = os.path.join(self.root, "Applications", "Tarvello.app")
        self.help = os.path.join(self.root, "Applications", "Tarvhelp.app")
        # Typed with xdotool: characters outside the keyboard map are typed
        # by remapping a key, which a loaded machine may read after the map
        # is back (accented names are the robustness tests' business).
        self.projects = os.path.join(self.tmp, "Mes projets \"2026\"")
        self.desktop = os.path.join(self.home, "Desktop")
        os.makedirs(self.desktop)
        product = os.path.join(self.tmp, "produit")
        for path, text in SAMPLE.items():
            full = os.path.join(product, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        subprocess.run([os.path.join(BUILD, "packsetup"), "bundle", "--version", "1.0",
                        "--prog1", product + "/prog1", "--prog2", product + "/prog2",
                        "--aide", product + "/aide", "--data", product + "/data", self.bundle],
                       check=True, stdout=subprocess.DEVNULL)
        # The installer's executable comes from the build, as packsetup lays it out.
        check(os.access(os.path.join(self.bundle, "Contents/MacOS/Setup_Tarvello"), os.X_OK),
              "packsetup bundle made no installer")

    def launch(self):
        env = dict(os.environ, SETUP_ROOT=self.root, HOME=self.home, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return subprocess.Popen([os.path.join(self.bundle, "Contents/MacOS/Setup_Tarvello")], env=env)

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- reading the accessible tree -------------------------------------------------------

def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            # Read what the installer says now, not what was said before.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def window(app, name, content=None):
    """The shown window of that name (holding an element named `content`)."""
    for win in app:
        if win is not None and showing(win) and win.name == name:
            if content is None or any(e.name == content for e in elements(win)):
                return win
    return None


def elements(node):
    """Every element shown inside a node, in the tree's order."""
    out = []
    for child in node:
        if child is not None and showing(child):
            out.append(child)
            out.extend(elements(child))
    return out


def role(node):
    return node.getRoleName()


def named(win, role_name, name):
    found = [e for e in elements(win) if role(e) == role_name and e.name == name]
    check(len(found) == 1, "%s: one %s named %r, found %d" % (win.name, role_name, name, len(found)))
    return found[0]


def has(node, state):
    return node.getState().contains(state)


def focused(win):
    for e in elements(win):
        if has(e, pyatspi.STATE_FOCUSED):
            return e
    return None


def focus_is(win, role_name, name):
    return wait_for("the focus on %s %r" % (role_name, name),
                    lambda: (f := focused(win)) is not None and role(f) == role_name and f.name == name)


# What a screen reader stops on must say what it is: every control, text and
# picture has a name. Only the layout (fillers, panels, lines) may be silent.
SPEAKING = {"push button", "check box", "radio button", "label", "image", "text", "entry"}
SILENT = {"filler", "panel", "separator"}


def check_page(win, caption, labels, buttons):
    check(win.name == caption, "window named %r, not %r" % (caption, win.name))
    for e in elements(win):
        check(role(e) in SPEAKING | SILENT, "%s: unexpected role %r (%r)" % (caption, role(e), e.name))
        check(role(e) in SILENT or e.name.strip(), "%s: a %s without a name" % (caption, role(e)))
    for text in labels:
        named(win, "label", text)
    for text in buttons:
        named(win, "push button", text)
    images = [e.name for e in elements(win) if role(e) == "image"]
    check(images == ["Tarvello"], "%s: the picture reads %r" % (caption, images))


def labelled_by(node):
    for rel in node.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [rel.getTarget(i).name for i in range(rel.getNTargets())]
    return []


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


# --- the keyboard ------------------------------------------------------------------------------

def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "40"] + list(names), check=True)


def hold(name):
    """A key pressed a little too long: the display repeats it. It must do
    one step all the same."""
    subprocess.run(["xdotool", "keydown", name, "sleep", "0.8", "keyup", name], check=True)


def stays(what, probe):
    """What a key press opened still waits, once the key is up and whatever
    it still had to say has been read."""
    time.sleep(0.5)
    try:
        ok = probe()
    except Exception:  # an element that went away while it was read
        ok = False
    check(ok, what + " did not wait for a key press of its own")


def give_keyboard(pid, title):
    """What a window manager does when its window comes back to the front
    (here, after another program's window went away)."""
    def visible():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % title],
                              capture_output=True, text=True).stdout.split()
    # The accessibility tree may say it shows a little before it is mapped.
    found = wait_for("the window %r to give the keyboard to" % title, visible)
    subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", "--", text], check=True)


# --- the walk ------------------------------------------------------------------------------------

WELCOME = "Installation Tarvello V1.0"
PAGE = "Installation Tarvello 1.0"
REMOVAL = "Désinstallation Tarvello"


def alert_of(app):
    return next((w for w in app if w is not None and showing(w) and role(w) == "alert"), None)


def answer_abandon(app, page, question, back, waiting):
    """Escape asks the page's question; Return answers it with its default, "Non".
    Neither key goes further than that one step."""
    hold("Escape")
    alert = wait_for("the question %r" % question, lambda: alert_of(app))
    stays("the question", lambda: showing(alert))
    check(alert.name == "Avertissement", "the question's title reads %r" % alert.name)
    named(alert, "label", question)
    named(alert, "image", "Avertissement")
    named(alert, "push button", "Oui")
    focus_is(alert, "push button", "Non")
    hold("Return")
    wait_for("the question to go", lambda: not showing(alert))
    # The page has the keyboard again where it had it.
    focus_is(page, *back)
    stays("the page", lambda: alert_of(app) is None and waiting())


def directory_waits(app):
    """The directory page is shown, and not the component page after it."""
    return window(app, PAGE, "Répertoire des projets :") is not None \
        and window(app, PAGE, "Installation d'Tarvello") is None


def choosing(app):
    """The component page in its choosing state: "< Précédent" there and
    enabled, "Installer >" enabled, no waiting message."""
    component = window(app, PAGE, "Installation d'Tarvello")
    if component is None:
        return False
    labels = [e.name for e in elements(component) if role(e) == "label"]
    buttons = {e.name: e for e in elements(component) if role(e) == "push button"}
    return all(name in buttons and has(buttons[name], pyatspi.STATE_ENABLED)
               for name in ["< Précédent", "Installer >"]) \
        and "Cliquez sur Installer pour démarrer l'installation." in labels \
        and not any(label.startswith("Veuillez patienter") for label in labels)


def welcome_waits(app):
    return window(app, WELCOME) is not None and window(app, PAGE) is None and window(app, REMOVAL) is None


def installation(w, app):
    welcome = wait_for("the welcome page", lambda: window(app, WELCOME))
    check_page(welcome, WELCOME,
               ["Bienvenue dans le programme d'installation", "du logiciel Tarvello - version MacOS",
                "Veuillez sélectionner l'option souhaitée :", "Cliquez sur Suivant pour continuer."],
               ["Suivant >", "Quitter"])
    install = named(welcome, "radio button", "Installer Tarvello")
    remove = named(welcome, "radio button", "Désinstaller Tarvello")
    check(has(install, pyatspi.STATE_CHECKED) and not has(remove, pyatspi.STATE_CHECKED),
          "the installation option is not the one checked")
    siblings = [e for e in install.parent if role(e) == "radio button"]
    check([e.name for e in siblings] == ["Installer Tarvello", "Désinstaller Tarvello"],
          "the two options are not one group: %r" % [e.name for e in siblings])
    focus_is(welcome, "radio button", "Installer Tarvello")

    # Return: "Suivant >", one page on.
    hold("Return")
    directory = wait_for("the directory page", lambda: window(app, PAGE, "Répertoire des projets :"))
    stays("the directory page", lambda: directory_waits(app))
    check_page(directory, PAGE,
               ["Deux répertoires sont utilisés par Tarvello :", "Répertoire d'installation d'Tarvello :",
                "Répertoire des projets :", "Cliquez sur Suivant pour continuer."],
               ["< Précédent", "Suivant >", "Annuler", "Répertoire dossier projets"])
    prog = named(directory, "text", "Répertoire d'installation d'Tarvello :")
    check(text_of(prog) == w.prog and not has(prog, pyatspi.STATE_ENABLED), "the program folder box")
    projects = named(directory, "text", "Répertoire des projets :")
    check(labelled_by(projects) == ["Répertoire des projets :"], "the projects box has no label")
    focus_is(directory, "text", "Répertoire des projets :")
    answer_abandon(app, directory, "Confirmez-vous l'abandon de l'installation ?",
                   ("text", "Répertoire des projets :"), lambda: directory_waits(app))

    # A typed folder: Return confirms it (it is made), then goes on, and the
    # component page waits for the user's choices.
    keys("ctrl+a")
    type_text(w.projects)
    hold("Return")
    component = wait_for("the component page", lambda: window(app, PAGE, "Installation d'Tarvello"))
    check(os.path.isdir(w.projects), "the typed folder was not made")
    stays("the component page", lambda: choosing(app))
    check_page(component, PAGE,
               ["Cochez les opérations que vous désirez réaliser", "Sélectionnez les seules opérations à réaliser :",
                "Cliquez sur Installer pour démarrer l'installation."],
               ["< Précédent", "Installer >", "Annuler"])
    boxes = ["Installation d'Tarvello", "Création d'un raccourci bureau pour Tarvelo",
             "Création d'un raccourci bureau pour l'aide", "Installation du dossier projets"]
    for box in boxes:
        named(component, "check box", box)
    focus_is(component, "check box", boxes[0])
    # Tab follows the reading order, round to the start.
    order = [("check box", b) for b in boxes[1:]] + [("push button", b) for b in
                                                      ["< Précédent", "Installer >", "Annuler"]]
    for role_name, name in order + [("check box", boxes[0])]:
        keys("Tab")
        focus_is(component, role_name, name)
    keys("Tab", "Tab", "space")  # the help link
    wait_for("the help link box ticked",
             lambda: has(named(component, "check box", boxes[2]), pyatspi.STATE_CHECKED))
    answer_abandon(app, component, "Confirmez-vous l'abandon de l'installation ?",
                   ("check box", boxes[2]), lambda: choosing(app))

    keys("Return")  # "Installer >"
    wait_for("the end of the run", lambda: any(e.name == "Installation terminée." for e in elements(component)),
             patience=3 * PATIENCE)
    named(component, "push button", "Quitter")
    hold("Escape")  # "Quitter", which asks nothing; not the welcome page's "Quitter" too
    welcome = wait_for("the welcome page back", lambda: window(app, WELCOME))
    stays("the welcome page", lambda: welcome_waits(app))
    focus_is(welcome, "radio button", "Installer Tarvello")

    for path in ["Contents/MacOS/Tarvello", "Contents/Aide/index.html"]:
        check(os.path.isfile(os.path.join(w.prog, path)), "not installed: " + path)
    check(os.path.isfile(os.path.join(w.help, "Contents/MacOS/Tarvhelp")), "the help bundle is missing")
    check(os.path.realpath(os.path.join(w.desktop, "TarvelloTime")) == os.path.realpath(w.prog),
          "no product link on the desktop")
    check(os.path.realpath(os.path.join(w.desktop, "Tarvello Aide")) == os.path.realpath(w.help),
          "no help link on the desktop")
    check(os.path.isfile(os.path.join(w.projects, "Tarvello.ini")), "the projects folder was not filled")
    return welcome


def countdown(w, app, first):
    """A second installer refuses to start: its message, which names the first
    one, and its countdown can be read."""
    second = w.launch()
    try:
        other = wait_for("the second installer on the bus", lambda: application(second.pid))
        alert = wait_for("the refusal", lambda: next(
            (x for x in other if x is not None and showing(x) and role(x) == "alert"), None))
        said = "Une instance de l'installateur est déjà active. (processus %d, compte %s)" % (
            first.pid, pwd.getpwuid(os.geteuid()).pw_name)
        # The message's line break is the label's; the words are what counts.
        found = [e for e in elements(alert) if role(e) == "label" and " ".join(e.name.split()) == said]
        check(len(found) == 1, "%s: one label saying %r, found %d" % (alert.name, said, len(found)))
        named(alert, "push button", "Terminer")
        wait_for("the countdown in the title", lambda: re.fullmatch(r"Avertissement - [1-5] s", alert.name))
        check(second.wait(PATIENCE) == 0, "the second installer did not end by itself")
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()


def removal_waits(app):
    """The removal page, with "< Précédent" and "Désinstaller >" enabled."""
    page = window(app, REMOVAL)
    if page is None:
        return False
    buttons = {e.name: e for e in elements(page) if role(e) == "push button"}
    return all(name in buttons and has(buttons[name], pyatspi.STATE_ENABLED)
               for name in ["< Précédent", "Désinstaller >"])


def removal(w, app, setup, welcome):
    give_keyboard(setup.pid, WELCOME)
    keys("Down")  # the removal option, checked as the focus moves to it
    remove = named(welcome, "radio button", "Désinstaller Tarvello")
    wait_for("the removal option", lambda: has(remove, pyatspi.STATE_CHECKED) and has(remove, pyatspi.STATE_FOCUSED))
    hold("Return")
    page = wait_for("the removal page", lambda: window(app, REMOVAL))
    stays("the removal page", lambda: removal_waits(app))
    check_page(page, REMOVAL,
               ["Cochez les opérations que vous désirez réaliser",
                "Cliquez sur Désinstaller pour démarrer la désinstallation."],
               ["< Précédent", "Désinstaller >", "Annuler"])
    focus_is(page, "check box", "Désinstallation d'Tarvello")
    answer_abandon(app, page, "Confirmez-vous l'abandon de la désinstallation ?",
                   ("check box", "Désinstallation d'Tarvello"), lambda: removal_waits(app))
    keys("Tab")
    focus_is(page, "check box", "Désinstallation du dossier projets")
    keys("space")  # the projects folder too
    hold("Return")  # "Désinstaller >"
    done = wait_for("the final message", lambda: alert_of(app), patience=3 * PATIENCE)
    stays("the final message", lambda: showing(done))
    named(done, "label", "Désinstallation terminée.")
    focus_is(done, "push button", "OK")
    hold("Return")
    welcome = wait_for("the welcome page back", lambda: window(app, WELCOME))
    stays("the welcome page", lambda: welcome_waits(app))
    keys("Escape")  # "Quitter": the installer ends
    check(setup.wait(PATIENCE) == 0, "the installer did not end well")
    for gone in [w.prog, w.help, w.projects, os.path.join(w.desktop, "TarvelloTime"),
                 os.path.join(w.desktop, "Tarvello Aide")]:
        check(not os.path.lexists(gone), "left behind: " + gone)


def main():
    w = World()
    start_accessibility_bus()
    setup = None
    try:
        setup = w.launch()
        app = wait_for("the installer on the accessibility bus", lambda: application(setup.pid))
        welcome = installation(w, app)
        countdown(w, app, setup)
        removal(w, app, setup, welcome)
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        if setup is not None and setup.poll() is None:
            setup.kill()
            setup.wait()
        w.close()
    print("PASS: every page and message read right; installed and removed with the keyboard alone")
    return 0


if __name__ == "__main__":
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        import pyatspi
    except (ImportError, ValueError) as missing:
        print("python3-pyatspi is missing (scripts/deps.sh):", missing, file=sys.stderr)
        sys.exit(SKIP)
    sys.exit(main())
