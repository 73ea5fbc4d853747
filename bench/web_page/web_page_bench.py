#!/usr/bin/python3
"""Benchmark of the web page (see bench/README.md, "web_page"):

  bench/web_page/web_page_bench.py PROGRAM [moves=40]

1. Latency: the simulated tube is turned through the simulator's control port; the time from
   that command to the position event reaching the page (taken in the browser, from the
   WebSocket's message event) and, for comparison, to the same position on the console's
   standard output. Both include the box's report and the control loop's cycle; the page's
   extra over the console is the web server's part.
2. Idle cost: context switches and CPU time of the program over 20 s with the tube at rest,
   with the web server off (Web_Port = 0), on with no page, and with 10 pages (browser tabs)
   connected.
3. First load: bytes and time of the page's first load on the loopback, from the browser's
   navigation and resource timings.
"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration", "web"))
import web_page_test as t  # noqa: E402  the test's program, simulator and browser helpers

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else ""
MOVES = int(sys.argv[2]) if len(sys.argv) > 2 else 40
t.PROGRAM = PROGRAM


def start(web_on):
    home = tempfile.mkdtemp(prefix="nebrulo-bench-")
    os.makedirs(home + "/config")
    ports = {k: t.free_port() for k in ("stellarium", "lx200", "encoder", "control", "web")}
    with open(home + "/config/OrvantaPushTo.ini", "w", newline="") as f:
        f.write("[connect]\r\nTCP_Port = %d\r\nLX200_Port = %d\r\nEncoder_Port = %d\r\nWeb_Port = %d\r\n"
                % (ports["stellarium"], ports["lx200"], ports["encoder"], ports["web"] if web_on else 0))
    program = t.Program(home, ports)
    program.wait("web")
    program.wait("position")
    return program, ports, home


def task_stats(pid):
    switches = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return switches, cpu


def idle_cost(pid, seconds=20):
    time.sleep(2)  # settle
    s0, c0 = task_stats(pid)
    time.sleep(seconds)
    s1, c1 = task_stats(pid)
    return (s1 - s0) / seconds, 100.0 * (c1 - c0) / seconds


PAGE_HOOK = """
window.benchTimes = [];
window.onPosition = function (e) { window.benchTimes.push([performance.timeOrigin + performance.now(), e.az]); };
"""


def main():
    if not PROGRAM or not t.CHROMIUM or not t.DRIVER or t.webdriver is None:
        print("usage: web_page_bench.py PROGRAM (needs chromium, chromium-driver, python3-selenium)")
        return 2
    # ---- 2a: the web server off, and on without a page
    for web_on in (False, True):
        program, ports, home = start(web_on)
        switches, cpu = idle_cost(program.process.pid)
        print("idle, web server %s: %.1f context switches/s, CPU %.3f %% of a core"
              % ("on, no page" if web_on else "off", switches, cpu))
        program.stop()
    # ---- 1, 3, 2b: one program with the server on
    program, ports, home = start(True)
    simulator = t.Simulator(ports["control"])
    browser = t.start_browser(home + "/browser")
    url = "http://127.0.0.1:%d/" % ports["web"]
    try:
        browser.get(url)
        t.wait_until("the page", lambda: browser.find_element(t.By.ID, "link").text.startswith("Connected"))
        nav = browser.execute_script("""
            const n = performance.getEntriesByType('navigation')[0];
            const r = performance.getEntriesByType('resource');
            return [n.transferSize + r.reduce((s, x) => s + x.transferSize, 0),
                    n.decodedBodySize + r.reduce((s, x) => s + x.decodedBodySize, 0),
                    n.loadEventEnd - n.startTime, n.domContentLoadedEventEnd - n.startTime, r.length + 1];""")
        print("first load: %d bytes transferred (%d bytes of files, %d files), load event after %.1f ms "
              "(DOMContentLoaded %.1f ms)" % (nav[0], nav[1], nav[4], nav[2], nav[3]))
        loads = []
        for _ in range(10):
            browser.get(url)
            loads.append(browser.execute_script(
                "const n = performance.getEntriesByType('navigation')[0]; return n.loadEventEnd - n.startTime;"))
        print("reloads: load event median %.1f ms, max %.1f ms (10 loads)" % (statistics.median(loads), max(loads)))
        t.wait_until("the page", lambda: browser.find_element(t.By.ID, "link").text.startswith("Connected"))
        browser.execute_script(PAGE_HOOK)
        page, console = [], []
        for i in range(MOVES):
            time.sleep(0.3)
            browser.execute_script("window.benchTimes = [];")
            mark = program.mark()
            sent = time.time() * 1000.0
            simulator.ask("move %f 0" % (0.5 if i % 2 == 0 else -0.5))
            event = program.wait("position", mark)
            console_at = time.time() * 1000.0  # read by this script's reader thread a little later
            times = t.wait_until("the page's position", lambda: browser.execute_script("return window.benchTimes;"))
            page.append(times[0][0] - sent)
            console.append(console_at - sent)
        page.sort()
        console.sort()
        print("move to position, %d moves: page median %.1f ms, p90 %.1f ms, max %.1f ms; console median %.1f ms, "
              "p90 %.1f ms" % (MOVES, statistics.median(page), page[int(0.9 * len(page))], page[-1],
                               statistics.median(console), console[int(0.9 * len(console))]))
        # ---- 2b: ten pages
        for _ in range(9):
            browser.switch_to.new_window("tab")
            browser.get(url)
        time.sleep(3)
        switches, cpu = idle_cost(program.process.pid)
        print("idle, 10 pages connected: %.1f context switches/s, CPU %.3f %% of a core" % (switches, cpu))
    finally:
        browser.quit()
        program.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
