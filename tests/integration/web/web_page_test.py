#!/usr/bin/python3
"""The web page in a real browser (Debian's chromium through chromium-driver), phone-sized,
against `nebrulo --headless --json --simulate=usb` with the simulator's control port:
search and guidance onto M13, alignment points with and without the access code, the box
unplugged, the Sun as a target, the night theme's pixels, and the server's answers to requests it must refuse.

Usage: web_page_test.py PROGRAM [SCREENSHOT_FOLDER]
With a screenshot folder it writes the night pictures of the Guide and Align pages there
(docs/) and runs no test. Ends with 77 (skipped) when chromium or its driver is missing."""

import json
import os
import queue
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zlib

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else ""
SHOTS = sys.argv[2] if len(sys.argv) > 2 else ""
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
DEADLINE = 30  # seconds: generous, for a busy two-core machine

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, condition, deadline=DEADLINE, pause=0.05):
    give_up = time.monotonic() + deadline
    while time.monotonic() < give_up:
        try:
            value = condition()
        except Exception as e:  # an element the page has just rebuilt: look again
            if type(e).__name__ != "StaleElementReferenceException":
                raise
            value = None
        if value:
            return value
        time.sleep(pause)
    raise AssertionError("timed out waiting for " + what)


def png_pixels(data):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG without interlace."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


class Program:
    """The program as a child process: its JSON events, read on a thread; its input."""

    def __init__(self, home, ports):
        self.events = []
        self.lock = threading.Lock()
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
        env.pop("XDG_CONFIG_HOME", None)
        self.process = subprocess.Popen(
            [PROGRAM, "--headless", "--json", "--simulate=usb", "--sim-control=%d" % ports["control"],
             "-i" + home + "/config/"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append(event)

    def find(self, name, after=0, test=lambda e: True):
        with self.lock:
            for e in self.events[after:]:
                if e.get("event") == name and test(e):
                    return e
        return None

    def mark(self):
        with self.lock:
            return len(self.events)

    def wait(self, name, after=0, test=lambda e: True):
        return wait_until("the event " + name, lambda: self.find(name, after, test))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()


def new_home(servers, first=""):
    """A home folder whose configuration file puts the named servers on free ports, after the
    lines `first`, at a site 58 degrees north, where M13 (declination +36.5) never sets (at the
    default site it is below the horizon for two hours and more of every day); returns the
    folder and the ports by name."""
    home = tempfile.mkdtemp(prefix="nebrulo-web-")
    os.makedirs(home + "/config")
    ports = {k: free_port() for k in servers}
    with open(home + "/config/OrvantaPushTo.ini", "w", newline="") as f:
        f.write(first + "[location]\r\nLat = 58d00'00\"\r\n[connect]\r\nTCP_Port = %d\r\nLX200_Port = %d\r\nEncoder_Port = %d\r\nWeb_Port = %d\r\n"
                % (ports["stellarium"], ports["lx200"], ports["encoder"], ports["web"]))
    return home, ports


def start_program(case):
    """The headless program with the simulator's control port, in a home of its own; waits for
    its web server's report (`case.web`)."""
    case.home, case.ports = new_home(("stellarium", "lx200", "encoder", "control", "web"))
    case.program = Program(case.home, case.ports)
    case.web = case.program.wait("web")


class Simulator:
    """The simulator's control port: one line in, one line out."""

    def __init__(self, port):
        self.sock = wait_until("the simulator's control port", lambda: self._connect(port))
        self.file = self.sock.makefile("rw")

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        except OSError:
            return None

    def ask(self, line):
        self.file.write(line + "\n")
        self.file.flush()
        return self.file.readline().strip()

    def az_alt(self):
        m = re.search(r" az (\S+) alt (\S+)", self.ask("state"))
        return float(m.group(1)), float(m.group(2))


def start_browser(user_data):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + user_data, "--window-size=390,844", "--hide-scrollbars",
                 "--force-device-scale-factor=1"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=Service(DRIVER), options=options)
    # The page's own area is the phone's screen: 390 x 844 CSS pixels.
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    return browser


class WebPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_program(cls)
        assert cls.web["listening"], cls.web
        cls.url = "http://127.0.0.1:%d/" % cls.ports["web"]
        cls.program.wait("position")
        cls.simulator = Simulator(cls.ports["control"])
        # The object lists load in the background.
        def found():
            mark = cls.program.mark()
            cls.program.send("search Vega")
            e = cls.program.wait("matches", mark)
            return e["items"] or time.sleep(0.1)
        wait_until("the object lists", found)
        cls.browser = start_browser(cls.home + "/browser")
        cls.browser.get(cls.url)
        wait_until("the page's connection", lambda: cls.text("link").startswith("Connected"))

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "browser", None):
            cls.browser.quit()
        cls.program.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def text(cls, element_id):
        return cls.browser.find_element(By.ID, element_id).text

    def tab(self, page):
        self.browser.find_element(By.CSS_SELECTOR, "#tabs button[data-page=%s]" % page).click()
        wait_until("the page " + page, lambda: self.browser.find_element(By.ID, page).is_displayed())

    def type_code(self, code):
        field = self.browser.find_element(By.ID, "code")
        field.clear()
        if code:
            field.send_keys(code)

    def night_pixels_ok(self, name):
        self.assertIn("night", self.browser.find_element(By.TAG_NAME, "html").get_attribute("class"))
        width, height, channels, rows = png_pixels(self.browser.get_screenshot_as_png())
        self.assertGreaterEqual(width, 360)
        bad = 0
        lit = 0
        for y, row in enumerate(rows):
            for x in range(0, width * channels, channels):
                r, g, b = row[x], row[x + 1], row[x + 2]
                if 10 * g > r or 10 * b > r:
                    bad += 1
                if r > 60:
                    lit += 1
        self.assertEqual(bad, 0, "%s: %d pixels with green or blue above a tenth of their red" % (name, bad))
        self.assertGreater(lit, 200, name + ": the page shows nothing")

    # ---- The tests, in this order: the alignment changes the guidance, the unplugged
    # box ends it.

    def test_1_every_page_is_red_on_black_at_night(self):
        self.browser.find_element(By.ID, "f-query")  # the page is there
        for page in ("guide", "find", "align", "status", "settings"):
            self.tab(page)
            if page == "find":
                self.browser.find_element(By.ID, "f-query").send_keys("M1")
                wait_until("results", lambda: self.browser.find_elements(By.CSS_SELECTOR, "#f-results li button"))
            if page == "settings":
                wait_until("the settings rows", lambda: self.browser.find_elements(By.CSS_SELECTOR, ".prow"))
            self.night_pixels_ok(page)
        # One column that fits a phone of 360 CSS pixels: no page is wider.
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                     {"width": 360, "height": 740, "deviceScaleFactor": 1, "mobile": True})
        try:
            for page in ("guide", "find", "align", "status", "settings"):
                self.tab(page)
                self.assertLessEqual(self.browser.execute_script("return document.documentElement.scrollWidth"), 360, page)
        finally:
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                         {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        # The browser's own parts (lists that open, pickers) are dark at night too.
        scheme = "return getComputedStyle(document.documentElement).colorScheme"
        self.assertEqual(self.browser.execute_script(scheme), "dark")
        # The day theme is a tap away, and back.
        self.browser.find_element(By.ID, "theme").click()
        self.assertIn("day", self.browser.find_element(By.TAG_NAME, "html").get_attribute("class"))
        self.assertEqual(self.browser.execute_script(scheme), "light")
        self.browser.find_element(By.ID, "theme").click()

    def test_2_search_m13_and_follow_the_arrows_onto_it(self):
        # M13 never sets at the test's site (new_home), so there is a push to follow at any hour.
        self.tab("guide")
        # The sound on, and each tone's pitch with the distance it was played at.
        self.browser.find_element(By.ID, "sound").click()
        self.assertEqual(self.browser.find_element(By.ID, "sound").text, "Sound on")
        self.browser.execute_script("""
            window.tones = [];
            const make = AudioContext.prototype.createOscillator;
            AudioContext.prototype.createOscillator = function () {
              const o = make.call(this);
              const distance = state.target.distance;
              queueMicrotask(() => tones.push([distance, o.frequency.value]));
              return o;
            };""")
        self.tab("find")
        query = self.browser.find_element(By.ID, "f-query")
        query.clear()
        query.send_keys("M13")
        def m13_go():
            for li in self.browser.find_elements(By.CSS_SELECTOR, "#f-results li"):
                if li.text.split("\n")[0] == "M13":
                    li.find_element(By.TAG_NAME, "button").click()
                    return True
            return False
        hint = wait_until("the details of M13", lambda: [li.text for li in self.browser.find_elements(
            By.CSS_SELECTOR, "#f-results li") if li.text.split("\n")[0] == "M13"])[0]
        self.assertRegex(hint, r"GCl, mag [0-9.]+, alt -?[0-9]+°")
        wait_until("M13 among the results", m13_go)
        wait_until("the Guide page for M13", lambda: self.text("g-name") == "M13")
        # The target's details: its kind and constellation beside where it stands.
        wait_until("the details of the target", lambda: "globular cluster" in self.text("g-details"))
        self.assertIn("Her", self.text("g-details"))
        moves = 0
        while "ON TARGET" not in self.text("g-state"):
            self.assertLess(moves, 12, "not on target after %d pushes: %s" % (moves, self.text("guide")))
            # The pushes as the page shows them: an arrow and its degrees each.
            across = self.text("g-across-arrow"), self.text("g-across")
            along = self.text("g-along-arrow"), self.text("g-along")
            d_az = d_alt = 0.0
            for arrow, degrees in (across, along):
                if not degrees:
                    continue
                value = float(degrees.rstrip("°"))
                d_az += {"→": value, "←": -value}.get(arrow, 0.0)
                d_alt += {"↑": value, "↓": -value}.get(arrow, 0.0)
            self.assertTrue(d_az or d_alt, "no push shown: " + self.text("guide"))
            before = self.text("g-distance")
            self.assertEqual(self.simulator.ask("move %f %f" % (d_az, d_alt)), "ok")
            wait_until("the page to follow the move",
                       lambda: self.text("g-distance") != before or "ON TARGET" in self.text("g-state"))
            moves += 1
        self.assertIn("Distance", self.text("g-distance"))
        # While guiding the page holds the screen awake (this page, on this computer, is a
        # secure one, for which the browser allows it).
        wait_until("the screen kept awake", lambda: self.browser.execute_script("return wakeLock !== null"))
        self.assertEqual(self.browser.find_element(By.ID, "b-target").get_attribute("visibility"), "visible")
        # Within 2 degrees the bullseye's scale is in arcminutes.
        self.assertTrue(self.text("b-scale3").endswith("′"), self.text("b-scale3"))
        # The tone is higher the nearer the target.
        tones = wait_until("a tone on target", lambda: (lambda t: t if t and min(t)[0] < 0.1 else None)(
            self.browser.execute_script("return tones")))
        self.assertGreater(min(tones)[1], max(tones)[1], tones)
        self.browser.find_element(By.ID, "sound").click()
        self.assertEqual(self.browser.find_element(By.ID, "sound").text, "Sound off")

    def take_point_button(self, name):
        for li in self.browser.find_elements(By.CSS_SELECTOR, "#a-next li"):
            if li.text.split("\n")[0] == name:
                return li.find_elements(By.TAG_NAME, "button")
        return None

    def test_3_two_alignment_points_with_the_code_and_refused_without(self):
        self.tab("align")
        first = lambda: [li.text.split("\n")[0] for li in self.browser.find_elements(By.CSS_SELECTOR, "#a-next li")]
        name = wait_until("suggested stars", first)[0]
        # No points yet: the program's advice, and no expected error (it means nothing yet).
        wait_until("the advice", lambda: self.text("a-advice").startswith("No alignment yet"))
        self.assertNotIn("Expected", self.text("a-expected"))
        # Without the code, and with a wrong one: refused, and no point taken.
        for code in ("", "000000" if self.web["code"] != "000000" else "111111"):
            self.type_code(code)
            self.take_point_button(name)[1].click()
            wait_until("the refusal", lambda: "Refused" in self.text("a-answer"))
            self.assertIn("code", self.text("a-answer"))
            self.browser.execute_script("document.getElementById('a-answer').textContent = ''")
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#a-points li"), [])
        self.assertIsNone(self.program.find("alignment", 0, lambda e: e["points"]))
        self.type_code(self.web["code"])
        taken = []
        for count in (1, 2):
            # The first star the page suggests now (the list follows the points taken).
            name = wait_until("a suggested star", lambda: [n for n in first() if n not in taken])[0]
            mark = self.program.mark()
            wait_until("the buttons of " + name, lambda: self.take_point_button(name))[0].click()  # Make target
            target = self.program.wait("target", mark, lambda e: e.get("name") == name and e.get("az") is not None)
            mark = self.program.mark()
            self.assertEqual(self.simulator.ask("point %f %f" % (target["az"], target["alt"])), "ok")
            self.program.wait("position", mark, lambda e: abs(e["alt"] - target["alt"]) < 0.05)
            wait_until("the buttons of " + name, lambda: self.take_point_button(name))[1].click()
            wait_until("point %d" % count,
                       lambda: len(self.browser.find_elements(By.CSS_SELECTOR, "#a-points li")) == count)
            taken.append(name)
        points = self.text("a-points")
        for name in taken:
            self.assertIn(name, points)
        self.assertIn("2 points", self.text("a-summary"))
        self.assertIn("Expected pointing error", self.text("a-expected"))
        self.assertEqual(len(self.program.find("alignment", 0, lambda e: len(e["points"]) == 2)["points"]), 2)
        # Clear asks again on the page, not in a browser's dialog (which would light the
        # screen): a first tap removes nothing, a second one every point.
        self.tab("align")
        mark = self.program.mark()
        self.browser.find_element(By.ID, "a-clear").click()
        self.assertEqual(self.browser.find_element(By.ID, "a-clear").text, "Tap again to remove every point")
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "#a-points li")), 2)
        self.browser.find_element(By.ID, "a-clear").click()
        wait_until("the points cleared", lambda: not self.browser.find_elements(By.CSS_SELECTOR, "#a-points li"))
        self.assertIsNotNone(self.program.find("alignment", mark, lambda e: e["points"] == []))

    def test_3b_tonight_on_the_find_page(self):
        self.tab("find")
        self.browser.find_element(By.ID, "f-tonight").click()
        wait_until("tonight's list", lambda: self.text("f-title").startswith("tonight"))
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, "#f-results li button"), self.text("find"))

    def test_3c_filters_a_list_walked_and_an_observation_logged_on_the_find_page(self):
        self.tab("align")
        self.type_code(self.web["code"])  # the log needs it
        self.tab("find")
        clear_title = "document.getElementById('f-title').textContent = ''"
        # Galaxies brighter than magnitude 10 tonight.
        self.browser.execute_script(clear_title)
        Select(self.browser.find_element(By.ID, "f-kind")).select_by_value("galaxy")
        self.browser.find_element(By.ID, "f-mag").send_keys("10")
        self.browser.find_element(By.ID, "f-tonight").click()
        wait_until("tonight's galaxies", lambda: self.text("f-title").startswith("tonight"))
        hints = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#f-results li .hint')).map(e => e.textContent)")
        self.assertTrue(hints, self.text("find"))
        for hint in hints:
            self.assertIn(hint.split(", ")[0], ("G", "GPair", "GTrpl", "GGroup"), hint)
            self.assertLessEqual(float(re.search(r"mag (-?[0-9.]+)", hint).group(1)), 10, hint)
        # The Messier list, its next object made the target, logged with a note.
        self.browser.execute_script(clear_title)
        Select(self.browser.find_element(By.ID, "f-list")).select_by_value("messier")
        wait_until("the Messier list", lambda: self.text("f-title").startswith("messier (110)"))
        mark = self.program.mark()
        self.browser.find_element(By.ID, "f-next").click()
        wait_until("the next object", lambda: ", now M" in self.text("f-title"))
        name = self.text("f-title").split(", now ")[1]
        self.program.wait("target", mark, lambda e: e.get("name") == name)
        self.browser.find_element(By.ID, "f-note").send_keys("seen from the phone")
        self.browser.find_element(By.ID, "f-log").click()
        wait_until("the observation logged", lambda: self.text("f-title").startswith("Logged " + name))
        # Marked in the list shown next.
        Select(self.browser.find_element(By.ID, "f-list")).select_by_value("caldwell")
        wait_until("the Caldwell list", lambda: self.text("f-title").startswith("caldwell (109)"))
        Select(self.browser.find_element(By.ID, "f-list")).select_by_value("messier")
        shown = "return Array.from(document.querySelectorAll('#f-results li .what')).map(e => e.firstChild.textContent)"
        wait_until("the mark", lambda: "\u2713 " + name in self.browser.execute_script(shown))
        exported = os.path.join(self.home, "log.csv")
        mark = self.program.mark()
        self.program.send("log export " + exported)
        self.program.wait("logged", mark, lambda e: e.get("exported") == exported)
        with open(exported, encoding="utf-8") as f:
            self.assertIn(name + ",", f.read().split("seen from the phone")[0].splitlines()[-1])

    def test_4_the_status_page_tells_the_box_is_unplugged(self):
        self.tab("status")
        wait_until("the box line", lambda: "Encoder box connected" in self.text("s-lines"))
        # Each telescope server with its protocol and port.
        for title, port in (("Stellarium", "stellarium"), ("LX200", "lx200"), ("Basic Encoder", "encoder")):
            self.assertIn("Telescope server (%s) listening on port %d" % (title, self.ports[port]), self.text("s-lines"))
        self.assertEqual(self.simulator.ask("unplug"), "ok")
        start = time.monotonic()
        wait_until("the unplugged box on the page", lambda: "No encoder box connected" in self.text("s-lines"))
        print("the Status page told the unplugged box after %.2f s" % (time.monotonic() - start))
        self.assertEqual(self.simulator.ask("plug"), "ok")
        wait_until("the box back", lambda: "Encoder box connected" in self.text("s-lines"))
        self.assertIn("The screen is kept awake while guiding", self.text("s-lines"))
        # The program's clock goes on while the page shows.
        clock = lambda: re.search(r"clock (\S+)", self.text("s-lines")).group(1)
        first = clock()
        wait_until("the clock to go on", lambda: clock() != first)

    def test_5_a_page_over_the_network_says_the_screen_is_not_kept_awake(self):
        # Opened at the address the program tells (as a phone does), the page is plain HTTP
        # from another computer, for which browsers do not keep the screen awake: the Status
        # page says so, with what to do.
        host = re.match(r"http://([^:/]+)", self.web["address"]).group(1)
        if not re.fullmatch(r"[0-9.]+", host) or host.startswith("127."):
            self.skipTest("no network address besides the loopback: " + host)
        self.browser.get(self.web["address"])
        try:
            wait_until("the page's connection", lambda: self.text("link").startswith("Connected"))
            self.tab("status")
            wait_until("the screen's line", lambda: "The screen is not kept awake" in self.text("s-lines"))
            self.assertIn("Insecure origins treated as secure", self.text("s-lines"))
        finally:
            self.browser.get(self.url)

    def test_3c_the_sun_as_target_needs_a_confirmation_and_warns(self):
        # The site's longitude where it is noon now, so that the Sun is up (at 58 degrees
        # north at least 8 degrees high at noon on any day).
        now = time.gmtime()
        longitude = ((12 - now.tm_hour - now.tm_min / 60) * 15 + 180) % 360 - 180
        mark = self.program.mark()
        self.program.send("set Long %.2f" % longitude)
        self.program.wait("setting", mark, lambda e: e["name"] == "Long")
        self.tab("find")
        query = self.browser.find_element(By.ID, "f-query")
        query.clear()
        query.send_keys("Sun")
        wait_until("the Sun among the results", lambda: [li for li in self.browser.find_elements(
            By.CSS_SELECTOR, "#f-results li") if li.text.split("\n")[0] == "Sun"])[0].find_element(By.TAG_NAME, "button").click()
        # Refused on the Guide page, with the program's warning and a button to confirm.
        wait_until("the refusal", lambda: self.browser.find_elements(By.CSS_SELECTOR, "#g-answer button"))
        self.assertIn("solar filter", self.text("g-answer"))
        self.assertIsNone(self.program.find("target", 0, lambda e: e.get("name") == "Sun"))
        mark = self.program.mark()
        self.browser.find_element(By.CSS_SELECTOR, "#g-answer button").click()
        sun = self.program.wait("target", mark, lambda e: e.get("name") == "Sun" and e.get("az") is not None)
        wait_until("the Sun on the Guide page", lambda: self.text("g-name") == "Sun")
        # Without a target, the tube pointed at the Sun: the warning above every page and on
        # the Status page, red on black as well.
        self.browser.find_element(By.ID, "g-clear").click()
        wait_until("no target", lambda: self.text("g-name") == "No target")
        wait_until("the screen let go", lambda: self.browser.execute_script("return wakeLock === null"))
        self.assertEqual(self.simulator.ask("point %f %f" % (sun["az"], sun["alt"])), "ok")
        wait_until("the Sun warning", lambda: self.browser.find_element(By.ID, "sunwarn").is_displayed())
        self.night_pixels_ok("the Sun warning")
        self.tab("status")
        self.assertIn("The telescope points near the Sun!", self.text("s-lines"))
        self.assertEqual(self.simulator.ask("point %f %f" % (sun["az"], sun["alt"] + 30)), "ok")
        wait_until("the Sun warning gone", lambda: not self.browser.find_element(By.ID, "sunwarn").is_displayed())


def shots(folder):
    """Night pictures of the Guide and Align pages for the README."""
    WebPageTest.setUpClass()
    try:
        t = WebPageTest("test_2_search_m13_and_follow_the_arrows_onto_it")
        b = WebPageTest.browser
        b.find_element(By.CSS_SELECTOR, "#tabs button[data-page=find]").click()
        b.find_element(By.ID, "f-query").send_keys("M13")
        wait_until("M13", lambda: [li for li in b.find_elements(By.CSS_SELECTOR, "#f-results li") if li.text.startswith("M13")])[0].find_element(By.TAG_NAME, "button").click()
        wait_until("guide", lambda: t.text("g-name") == "M13")
        target = WebPageTest.program.wait("target", 0, lambda e: e.get("name") == "M13" and e.get("az") is not None)
        WebPageTest.simulator.ask("point %f %f" % (target["az"] - 0.9, target["alt"] + 0.5))
        wait_until("the pushes", lambda: "′" in t.text("g-distance"))
        time.sleep(0.5)
        b.get_screenshot_as_file(os.path.join(folder, "web-guide-night.png"))
        b.find_element(By.CSS_SELECTOR, "#tabs button[data-page=align]").click()
        wait_until("stars", lambda: b.find_elements(By.CSS_SELECTOR, "#a-next li"))
        # One point taken, with the code, on the first star suggested.
        t.type_code(WebPageTest.web["code"])
        name = b.find_elements(By.CSS_SELECTOR, "#a-next li")[0].text.split("\n")[0]
        mark = WebPageTest.program.mark()
        t.take_point_button(name)[0].click()
        star = WebPageTest.program.wait("target", mark, lambda e: e.get("name") == name and e.get("az") is not None)
        mark = WebPageTest.program.mark()
        WebPageTest.simulator.ask("point %f %f" % (star["az"] + 0.05, star["alt"] - 0.03))
        WebPageTest.program.wait("position", mark, lambda e: abs(e["alt"] - star["alt"] + 0.03) < 0.05)
        t.take_point_button(name)[1].click()
        wait_until("the point", lambda: b.find_elements(By.CSS_SELECTOR, "#a-points li"))
        b.execute_script("document.getElementById('code').value = ''")
        time.sleep(0.5)
        b.get_screenshot_as_file(os.path.join(folder, "web-align-night.png"))
    finally:
        WebPageTest.tearDownClass()


class ServerAnswersTest(unittest.TestCase):
    """What the server refuses, without a browser."""

    @classmethod
    def setUpClass(cls):
        start_program(cls)
        cls.base = "http://127.0.0.1:%d" % cls.ports["web"]

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def status_of(self, path, method="GET"):
        try:
            with urllib.request.urlopen(urllib.request.Request(self.base + path, method=method), timeout=DEADLINE) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, b""

    def test_only_the_embedded_pages_are_served(self):
        status, body = self.status_of("/")
        self.assertEqual(status, 200)
        self.assertIn(b"<title>Nebrulo</title>", body)
        self.assertNotIn(b"http://", body.replace(b"http://www.w3.org", b""))  # nothing from elsewhere
        for path, expected in (("/app.js", 200), ("/style.css", 200), ("/etc/passwd", 404),
                               ("/../../etc/passwd", 404), ("/%2e%2e/%2e%2e/etc/passwd", 404),
                               ("/nebrulo.lng", 404), ("/ws/../app.js", 404), ("/ws", 404), ("/index.html/", 404)):
            self.assertEqual(self.status_of(path)[0], expected, path)
        self.assertEqual(self.status_of("/", "POST")[0], 405)
        self.assertEqual(self.status_of("/nothing", "DELETE")[0], 404)

    def raw(self, data, deadline=DEADLINE, until=None):
        """What the server answers to raw bytes before it closes (or the deadline, or `until`)."""
        got = b""
        with socket.create_connection(("127.0.0.1", self.ports["web"]), timeout=deadline) as s:
            try:
                s.sendall(data)
            except OSError:
                pass
            s.settimeout(deadline)
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                    if until and until in got:
                        break
            except (ConnectionResetError, socket.timeout):
                pass
        return got

    def test_an_oversized_request_is_closed_unanswered(self):
        header = b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (64 * 1024) + b"\r\n\r\n"
        self.assertEqual(self.raw(header), b"")
        body = b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + b"b" * 100000
        self.assertNotIn(b"200 OK", self.raw(body))
        # The server still answers the next page.
        self.assertEqual(self.status_of("/")[0], 200)

    def websocket(self, origin=None):
        s = socket.create_connection(("127.0.0.1", self.ports["web"]), timeout=DEADLINE)
        host = "127.0.0.1:%d" % self.ports["web"]
        request = ("GET /ws HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" % host)
        if origin:
            request += "Origin: %s\r\n" % origin
        s.sendall((request + "\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        self.assertIn(b" 101 ", answer.split(b"\r\n")[0])
        return s, answer.split(b"\r\n\r\n", 1)[1]

    @staticmethod
    def frame(text, opcode=1):
        data = text.encode() if isinstance(text, str) else text
        mask = b"\x01\x02\x03\x04"
        head = bytes([0x80 | opcode])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))

    @staticmethod
    def read_messages(s, rest, until, deadline=DEADLINE):
        """Text messages until one contains `until` (or the connection closes): list, closed."""
        buffer, messages, give_up = rest, [], time.monotonic() + deadline
        while time.monotonic() < give_up:
            while len(buffer) >= 2:
                opcode, length, at = buffer[0] & 15, buffer[1] & 127, 2
                if length == 126:
                    length, at = struct.unpack(">H", buffer[2:4])[0], 4
                elif length == 127:
                    length, at = struct.unpack(">Q", buffer[2:10])[0], 10
                if len(buffer) < at + length:
                    break
                payload, buffer = buffer[at:at + length], buffer[at + length:]
                if opcode == 8:
                    return messages, True
                if opcode == 1:
                    messages.append(payload.decode())
                    if until in messages[-1]:
                        return messages, False
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                return messages, True
            buffer += chunk
        return messages, False

    def test_websocket_commands_and_the_code(self):
        s, rest = self.websocket()
        with s:
            s.sendall(self.frame(json.dumps({"command": "search Vega"})))
            messages, _ = self.read_messages(s, rest, '"event":"matches"')
            self.assertIn('"query":"Vega"', messages[-1])
            for command, refusal in (("quit", "cannot be given"), ("align clear", "needs the access code")):
                s.sendall(self.frame(json.dumps({"command": command})))
                messages, _ = self.read_messages(s, b"", '"event":"error"')
                self.assertIn(refusal, messages[-1], command)
            self.assertIsNone(self.program.find("stopping"))
            s.sendall(self.frame(json.dumps({"command": "align clear", "code": self.web["code"]})))
            messages, _ = self.read_messages(s, b"", '"event":"alignment"')
            self.assertIn('"points":[]', messages[-1])
            # The access code is never sent to a page, and the settings have no row of it.
            s.sendall(self.frame(json.dumps({"command": "settings"})))
            messages, _ = self.read_messages(s, b"", '"event":"settings"')
            self.assertIn('"name":"Web_Port"', messages[-1])
            self.assertNotIn("Web_Code", messages[-1])
            s.sendall(self.frame(json.dumps({"command": "set Web_Code 123456", "code": self.web["code"]})))
            messages, _ = self.read_messages(s, b"", '"event":"error"')
            self.assertIn("no such setting", messages[-1])
            s.sendall(self.frame(json.dumps({"command": "set Web_Port 99999", "code": self.web["code"]})))
            messages, _ = self.read_messages(s, b"", '"event":"error"')
            self.assertIn("Web_Port: ", messages[-1])
            # The setup wizard's steps, with the code.
            s.sendall(self.frame(json.dumps({"command": "setup", "code": self.web["code"]})))
            messages, _ = self.read_messages(s, b"", '"event":"wizard"')
            self.assertRegex(messages[-1], r'"step":[1-4]')
            s.sendall(self.frame(json.dumps({"command": "cancel", "code": self.web["code"]})))
            messages, _ = self.read_messages(s, b"", '"step":0')
            self.assertIn("Cancelled", messages[-1])
            s.sendall(self.frame("not json"))
            messages, _ = self.read_messages(s, b"", '"event":"error"')
            self.assertIn("command", messages[-1])
            # A message over the bound closes the connection.
            s.sendall(self.frame(json.dumps({"command": "search " + "x" * 10000})))
            _, closed = self.read_messages(s, b"", "never")
            self.assertTrue(closed)

    def test_closed_connections_give_their_place_back(self):
        # More connections than the server takes at once, one after the other, closed by the
        # client or by the server: the next page is still served.
        for i in range(100):
            with socket.create_connection(("127.0.0.1", self.ports["web"]), timeout=DEADLINE) as s:
                if i % 2:
                    s.sendall(b"GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n")
                    s.recv(100)
        self.assertEqual(self.status_of("/")[0], 200)

    def test_an_idle_connection_is_closed(self):
        # After its answer a connection that sends nothing more is closed by the server
        # (10 s), so that idle connections cannot hold every place.
        with socket.create_connection(("127.0.0.1", self.ports["web"]), timeout=DEADLINE) as s:
            s.sendall(b"GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 200"))
            start = time.monotonic()
            try:
                while s.recv(65536):
                    pass
            except ConnectionResetError:
                pass
            except socket.timeout:
                self.fail("the idle connection stayed open")
            self.assertLess(time.monotonic() - start, DEADLINE)

    def test_only_the_addresses_of_tcp_clients_may_connect(self):
        for value, served in (("192.0.2.1", False), ("192.0.2.1, 127.0.0.1", True), ("", True)):
            mark = self.program.mark()
            self.program.send("set TCP_Clients " + value)
            self.program.wait("setting", mark, lambda e: e["name"] == "TCP_Clients")
            answer = self.raw(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", until=b"\r\n\r\n")
            self.assertEqual(answer.startswith(b"HTTP/1.1 200"), served, (value, answer[:40]))

    def test_a_page_of_another_site_is_refused(self):
        s, rest = self.websocket("http://evil.example")
        with s:
            s.sendall(self.frame(json.dumps({"command": "status"})))
            messages, closed = self.read_messages(s, rest, '"event"')
            self.assertTrue(closed)
            self.assertEqual(messages, [])
        s, rest = self.websocket("http://127.0.0.1:%d" % self.ports["web"])
        with s:
            s.sendall(self.frame(json.dumps({"command": "status"})))
            messages, closed = self.read_messages(s, rest, '"event":"box"')
            self.assertFalse(closed)


class DesktopPageTest(unittest.TestCase):
    """The desktop program serves the same page, through the same command table."""

    def test_the_desktop_program_answers_the_page(self):
        home, ports = new_home(("stellarium", "lx200", "encoder", "web"), "[param]\r\nSetup_done = Yes\r\n")
        try:
            env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
            env.pop("XDG_CONFIG_HOME", None)
            process = subprocess.Popen([PROGRAM, "--simulate=usb", "-i" + home + "/config/"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
            try:
                lines = queue.Queue()
                threading.Thread(target=lambda: [lines.put(l) for l in process.stdout], daemon=True).start()
                code = None
                give_up = time.monotonic() + DEADLINE
                while code is None and time.monotonic() < give_up:
                    try:
                        m = re.search(r"Web page: open http://\S+ .*access code for changes: (\d+)", lines.get(timeout=1))
                        code = m and m.group(1)
                    except queue.Empty:
                        pass
                self.assertIsNotNone(code, "the desktop program did not tell the web page's address and code")
                page = ServerAnswersTest()
                page.ports = ports
                s, rest = page.websocket()
                with s:
                    s.sendall(page.frame(json.dumps({"command": "status"})))
                    messages, _ = page.read_messages(s, rest, '"event":"box"')
                    self.assertIn('"connected":true', messages[-1])
                    def found():  # the object lists load in the background
                        s.sendall(page.frame(json.dumps({"command": "search M13"})))
                        messages, _ = page.read_messages(s, b"", '"event":"matches"')
                        return '"name":"M13"' in messages[-1] or time.sleep(0.1)
                    wait_until("M13 found", found)
                    s.sendall(page.frame(json.dumps({"command": "target M13"})))
                    messages, _ = page.read_messages(s, b"", '"event":"target","name":"M13"')
                    self.assertIn('"distance":', messages[-1])
                    # The target's details and the observing commands, as the headless program has them.
                    messages, _ = page.read_messages(s, b"", '"kind":"globular cluster"')
                    self.assertIn('"con":"Her"', messages[-1])
                    s.sendall(page.frame(json.dumps({"command": "tonight limit=5"})))
                    messages, _ = page.read_messages(s, b"", '"event":"list"')
                    self.assertIn('"source":"tonight"', messages[-1])
                    s.sendall(page.frame(json.dumps({"command": "align clear"})))
                    messages, _ = page.read_messages(s, b"", '"event":"error"')
                    self.assertIn("access code", messages[-1])
                    s.sendall(page.frame(json.dumps({"command": "align clear", "code": code})))
                    messages, _ = page.read_messages(s, b"", '"event":"alignment"')
                    self.assertIn('"points":[]', messages[-1])
                    # The desktop's own window holds the setup wizard: the page offers none.
                    s.sendall(page.frame(json.dumps({"command": "help"})))
                    messages, _ = page.read_messages(s, b"", '"event":"help"')
                    self.assertIn('"target"', messages[-1])
                    self.assertNotIn('"setup"', messages[-1])
                if webdriver is not None and CHROMIUM and DRIVER:
                    browser = start_browser(home + "/browser")
                    try:
                        browser.get("http://127.0.0.1:%d/" % ports["web"])
                        wait_until("the page's connection",
                                   lambda: browser.find_element(By.ID, "link").text.startswith("Connected"))
                        browser.find_element(By.CSS_SELECTOR, "#tabs button[data-page=status]").click()
                        wait_until("the box line", lambda: "Encoder box connected" in browser.find_element(By.ID, "s-lines").text)
                        wait_until("no wizard", lambda: not browser.find_element(By.ID, "wizard").is_displayed())
                    finally:
                        browser.quit()
            finally:
                process.terminate()
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("usage: web_page_test.py PROGRAM [SCREENSHOT_FOLDER]")
        sys.exit(2)
    browser_missing = webdriver is None or not CHROMIUM or not DRIVER
    if SHOTS:
        if browser_missing:
            print("chromium, chromium-driver and python3-selenium are needed")
            sys.exit(1)
        shots(SHOTS)
        sys.exit(0)
    suites = [unittest.defaultTestLoader.loadTestsFromTestCase(ServerAnswersTest),
              unittest.defaultTestLoader.loadTestsFromTestCase(DesktopPageTest)]
    if browser_missing:
        print("chromium, chromium-driver or python3-selenium missing: the browser tests are skipped")
    else:
        suites.append(unittest.defaultTestLoader.loadTestsFromTestCase(WebPageTest))
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(suites))
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if browser_missing else 0)
