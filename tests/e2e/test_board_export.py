"""/export:DIR: the board as web pages, opened in a real browser (headless Chromium), whose
screenshot must show the board's colours and box characters, and its Atom feed read by a real
feed parser. A node with a caller in it runs beside the export."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import feedparser
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, MENU_PROMPT, Caller, Door, board_bytes, config  # noqa: E402

LOCAL = config("LOCAL", "PORT: 0", "MULTINODE")
# The sysop's banner message: a bar of full blocks in bright red, a yellow box on blue.
BANNER = [
    "[FC12]" + "\xDB" * 40,
    "[FC12]" + "\xDB" * 40,
    "[FC14][BC01]\xC9" + "\xCD" * 38 + "\xBB",
    "[FC14][BC01]\xBA" + " " * 38 + "\xBA",
    "[FC14][BC01]\xC8" + "\xCD" * 38 + "\xBC",
    "[FC00]",
]
RED = (255, 85, 85)
BLUE = (0, 0, 170)
YELLOW = (255, 255, 85)
MAGENTA = (255, 85, 255)


def near(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


class BoardExport(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-export-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        with open(os.path.join(self.folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes([BANNER]))
        # A caller writes a message of colour codes and would-be HTML, and stays on line.
        self.door = Door(["/local", "wallscrib.cfg"], LOCAL, com_port=False, folder=self.folder)
        self.addCleanup(self.door.close)
        caller = Caller(self.door.console)
        caller.login_new("writer", "pw")
        caller.write_message(["[FC13]MMMMMMMMMMMMMMMMMMMM", "<b>not bold</b> & <script>x</script>"])
        caller.expect(MENU_PROMPT)
        self.caller = caller

    def export(self):
        done = subprocess.run([BIN, "/export:web", "wallscrib.cfg"], cwd=self.folder,
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        return done.stdout.decode()

    def browser(self, *args):
        """Runs headless Chromium on our own files (without its sandbox, which a container
        without user namespaces cannot give it)."""
        profile = tempfile.mkdtemp(prefix="wallscrib-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        return subprocess.run(
            [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--user-data-dir=" + profile, *args], capture_output=True, timeout=120)

    def browser_starts(self):
        """Whether Chromium can draw anything here at all; the reason when it cannot."""
        probe = os.path.join(self.folder, "probe.html")
        with open(probe, "w") as f:
            f.write("<!DOCTYPE html><p>probe</p>")
        shot = os.path.join(self.folder, "probe.png")
        done = self.browser("--screenshot=" + shot, "file://" + probe)
        os.remove(probe)
        if os.path.exists(shot):
            os.remove(shot)
            return None
        return done.stderr.decode(errors="replace")[-500:]

    def test_the_page_shows_the_board_colours_and_box_characters_in_a_browser(self):
        self.assertTrue(chromium(), "chromium is not installed (scripts/install-deps --test)")
        why = self.browser_starts()
        if why is not None:
            self.skipTest("headless Chromium does not start in this container: " + why)
        report = self.export()
        self.assertEqual(report, "Exported 2 messages on 1 page into web: 5 written, 0 unchanged,"
                                 " 0 removed.\n")
        page = os.path.join(self.folder, "web", "page-1.html")
        shot = os.path.join(self.folder, "shot.png")
        self.browser("--screenshot=" + shot, "--window-size=900,700", "file://" + page)
        image = Image.open(shot).convert("RGB")
        pixels = list(image.getdata())
        # The full blocks are solid: 80 of them in bright red, each a whole character cell.
        self.assertGreater(sum(1 for p in pixels if p == RED), 80 * 80)
        # The box stands on blue, its double lines drawn in yellow.
        self.assertGreater(sum(1 for p in pixels if p == BLUE), 40 * 3 * 60)
        self.assertGreater(sum(1 for p in pixels if near(p, YELLOW, 30)), 38 * 2 * 8)
        # The caller's [FC13] shows in bright magenta.
        self.assertGreater(sum(1 for p in pixels if near(p, MAGENTA, 40)), 20 * 10)

        # What the caller typed is text in the browser's own reading of the page, never markup.
        dom = self.browser("--dump-dom", "file://" + page).stdout.decode()
        self.assertIn("&lt;b&gt;not bold&lt;/b&gt; &amp; &lt;script&gt;x&lt;/script&gt;", dom)
        self.assertNotIn("<b>", dom)
        self.assertEqual(dom.count("<script"), 0)
        self.assertIn("\u2554" + "\u2550" * 38 + "\u2557", dom)

    def test_the_feed_is_valid_atom_and_a_rerun_keeps_unchanged_files(self):
        self.export()
        web = os.path.join(self.folder, "web")
        feed = feedparser.parse(os.path.join(web, "feed.xml"))
        self.assertFalse(feed.bozo, feed.get("bozo_exception"))
        self.assertEqual(feed.version, "atom10")
        self.assertEqual(feed.feed.id, "urn:wallscrib:board")
        self.assertEqual([e.id for e in feed.entries],
                         ["urn:wallscrib:message:2", "urn:wallscrib:message:1"])
        self.assertEqual([e.title for e in feed.entries], ["Message 2", "Message 1"])
        self.assertTrue(all(e.updated_parsed for e in feed.entries))
        self.assertEqual(feed.entries[0].link, "page-1.html#message-2")
        content = feed.entries[0].content[0].value
        self.assertIn("&lt;b&gt;not bold&lt;/b&gt;", content)
        self.assertIn('<span style="color: #ff55ff; background-color: #000000;">MMMM', content)

        # A rerun with the node still on line: nothing changed, so nothing is rewritten.
        times = {name: os.stat(os.path.join(web, name)).st_mtime_ns for name in os.listdir(web)}
        for name in times:
            os.utime(os.path.join(web, name), ns=(10**9, 10**9))
        report = self.export()
        self.assertEqual(report, "Exported 2 messages on 1 page into web: 0 written, 5 unchanged,"
                                 " 0 removed.\n")
        self.assertEqual({os.stat(os.path.join(web, n)).st_mtime_ns for n in os.listdir(web)},
                         {10**9})
        self.assertEqual(feedparser.parse(os.path.join(web, "feed.xml")).entries[0].id,
                         "urn:wallscrib:message:2")
        self.caller.leave()
        self.assertEqual(self.door.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
