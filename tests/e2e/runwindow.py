"""The windowed installer during its run, as a person and a screen reader meet it.

A run of the benchmark product (scripts/gen_product.py, its small size) through
the real window, driven with the keyboard alone and read through the desktop
accessibility interface (AT-SPI):
- "Annuler" while the run stages, confirmed with "Oui": the page says that
  nothing was changed, and nothing was; the next run installs;
- during that run the progress area moves (two pictures a second apart
  differ), a screen reader's query answers within half a second, and Escape
  pressed then changes nothing afterwards: the page ends on its own result.

The run paces itself for the watching (SETUP_TEST_PACE_MS: its thread pauses
at each report), so that a product of a few megabytes lasts a few seconds.
Started by accessibility.sh on a private D-Bus user bus.

    runwindow.py <build folder>
"""

import os
import subprocess
import sys
import time

import accessibility as a
from accessibility import Failure, check, wait_for, keys, elements, role, named, has, focus_is, stays

HERE = os.path.dirname(os.path.abspath(__file__))
GEN_PRODUCT = os.path.join(HERE, "..", "..", "scripts", "gen_product.py")
PACE_MS = "300"
QUICK_ANSWER = 0.5   # seconds a screen reader may wait for the window
PROGRESS_AREA = (208, 288, 385, 30)   # x, y, width, height in the page


class BenchWorld(a.World):
    """The sample product with the benchmark's product as the program."""

    def __init__(self):
        super().__init__()
        product = os.path.join(self.tmp, "banc")
        subprocess.run([sys.executable, GEN_PRODUCT, product, "--mb", "5", "--files", "300"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(a.BUILD, "packsetup"), "pack", product,
                        os.path.join(self.bundle, "Contents", "InstData", "Prog1.txt")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def launch(self):
        os.environ["SETUP_TEST_PACE_MS"] = PACE_MS
        try:
            return super().launch()
        finally:
            del os.environ["SETUP_TEST_PACE_MS"]


def component_page(app):
    return a.window(app, a.PAGE, "Installation d'Tarvello")


def progress_bar(win):
    bars = [e for e in elements(win) if role(e) == "progress bar"]
    return bars[0] if bars else None


def labels(win):
    return [e.name for e in elements(win) if role(e) == "label"]


def timed_query(win):
    """What a screen reader asks of the page during the run, and how long the
    window took to answer its query of the bar (one round trip: the walk of
    the whole tree is many, and is not what a reader waits on)."""
    bar = progress_bar(win)
    texts = labels(win)
    start = time.monotonic()
    value = bar.queryValue().currentValue if bar is not None else None
    return time.monotonic() - start, bar, texts, value


def picture(pid, area):
    """The pixels of an area of the installer's page, as the display shows them."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % a.PAGE],
                           capture_output=True, text=True).stdout.split()
    check(found, "no page window to take a picture of")
    x, y, w, h = area
    return subprocess.run(["import", "-window", found[0], "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout


def start_run(app):
    """From the welcome page to a run under way, on the keyboard."""
    # Each key once the page has the keyboard: one sent earlier is lost. And
    # once the key that opened the page is up: a press too close to a
    # release the display lost passes for that key's repeat.
    welcome = wait_for("the welcome page", lambda: a.window(app, a.WELCOME))
    focus_is(welcome, "radio button", "Installer Tarvello")
    keys("Return")
    wait_for("the directory page", lambda: a.directory_waits(app))
    focus_is(a.window(app, a.PAGE, "Répertoire des projets :"), "text", "Répertoire des projets :")
    time.sleep(0.3)
    keys("Return")
    wait_for("the component page", lambda: a.choosing(app))
    page = component_page(app)
    time.sleep(0.3)
    keys("Return")  # "Installer >"
    wait_for("the progress of the run", lambda: progress_bar(page) is not None)
    return page


def cancelled_run(w, setup, app):
    page = start_run(app)
    # Escape is "Annuler", offered while the run stages; it asks first.
    wait_for("Annuler while the run stages",
             lambda: has(named(page, "push button", "Annuler"), a.pyatspi.STATE_ENABLED), patience=10)
    keys("Escape")
    alert = wait_for("the abandon question", lambda: a.alert_of(app))
    named(alert, "label", "Confirmez-vous l'abandon de l'installation ?")
    focus_is(alert, "push button", "Non")
    keys("shift+Tab")
    focus_is(alert, "push button", "Oui")
    keys("space")   # Return would answer with the default, "Non"
    try:
        wait_for("the cancelled run's end",
                 lambda: "Installation annulée : rien n'a été modifié." in labels(page), patience=a.PATIENCE)
    except Failure:
        raise Failure("the cancelled run ended on %r" % labels(page))
    named(page, "push button", "Quitter")
    for gone in [w.prog, w.help, os.path.join(w.desktop, "TarvelloTime")]:
        check(not os.path.lexists(gone), "a cancelled run left " + gone)
    apps = os.path.dirname(w.prog)
    left = os.listdir(apps) if os.path.isdir(apps) else []
    check(left == [], "a cancelled run left in the applications folder: %r" % left)
    keys("Escape")  # "Quitter"
    welcome_back(setup, app)


def welcome_back(setup, app):
    """The welcome page shown again, and the keyboard given back to it as a
    window manager would: with none, the X server may hand the focus to the
    root window when the page that had it goes away, and the release of the
    key that closed the page with it. A press that follows that lost release
    too closely passes for its repeat and is ignored: the page waits first,
    as a person's next key would."""
    wait_for("the welcome page back", lambda: a.welcome_waits(app))
    a.give_keyboard(setup.pid, a.WELCOME)
    stays("the welcome page", lambda: a.welcome_waits(app))


def watched_run(w, setup, app):
    page = start_run(app)
    took, bar, _, _ = timed_query(page)
    check(took < QUICK_ANSWER, "a query during the run took %.2f s" % took)
    before = picture(setup.pid, PROGRESS_AREA)
    time.sleep(1)
    after = picture(setup.pid, PROGRESS_AREA)
    check(before != after, "the progress area shows the same picture a second apart")
    took, bar, texts, value = timed_query(page)
    check(took < QUICK_ANSWER, "a query during the run took %.2f s" % took)
    check(bar is not None and 0 <= value <= 100, "the progress bar reads %r" % value)
    check("Veuillez patienter :\nInstallation en cours." in texts, "the waiting text is gone: %r" % texts)
    # Escape now: a question at most, answered "Non"; nothing afterwards.
    keys("Escape")
    time.sleep(0.3)
    alert = a.alert_of(app)
    if alert is not None:
        focus_is(alert, "push button", "Non")
        keys("Return")
    wait_for("the run's end", lambda: "Installation terminée." in labels(page), patience=a.PATIENCE)
    stays("the component page at its end",
          lambda: component_page(app) is not None and a.window(app, a.WELCOME) is None
          and "Installation terminée." in labels(page))
    named(page, "push button", "Quitter")
    check(os.path.isdir(os.path.join(w.prog, "Contents")), "the product was not installed")
    keys("Escape")  # "Quitter"
    welcome_back(setup, app)
    keys("Escape")  # the installer ends
    check(setup.wait(a.PATIENCE) == 0, "the installer did not end well")


def main():
    w = BenchWorld()
    a.start_accessibility_bus()
    setup = None
    try:
        setup = w.launch()
        app = wait_for("the installer on the accessibility bus", lambda: a.application(setup.pid))
        cancelled_run(w, setup, app)
        watched_run(w, setup, app)
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        if setup is not None and setup.poll() is None:
            setup.kill()
            setup.wait()
        w.close()
    print("PASS: the run showed its progress, answered while it worked, and cancelled cleanly")
    return 0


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
