"""Checks on the release artefacts of the Windows build: what TavrelHud.exe
carries, the zip a driver downloads, and that a second build of the same
tree in another folder gives the same bytes.

  TAVREL_BUILD_DIR=build/windows-x86 python3 tests/release/test_release.py [Case]

The zip comes from `cmake --build --preset windows-x86 --target package`.
"""

import hashlib
import importlib.util
import os
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile


from hudsupport import cases, peimage, release
from hudsupport.hudrig import LAUNCHER, ROOT


BUILD_DIR = os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd()))
EXE = os.path.join(BUILD_DIR, "TavrelHud.exe")
RELEASE_DIR = os.path.join(BUILD_DIR, "release")

# The DLLs the program may load: the system's, the C runtime's and DirectX's.
ALLOWED_IMPORTS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "d3d9.dll", "d3dx9_36.dll"}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ICON_SIZES = (16, 32, 48)
# Every entry carries the commit's time, so a zip made before the last
# commit differs from a fresh one.
STALE_ZIP = "a zip of an earlier commit? Build the package target again"
# What the driver's README must tell, each as a phrase it contains.
README_TELLS = (
    ("what it shows", "steering, throttle, brake, handbrake and"),
    ("the DirectX runtime", "d3dx9_36.dll, which the DirectX End-User Runtime"),
    ("how to start it on Windows", "double-click TavrelHud.exe"),
    ("the Linux launcher", "./tavrel-hud-linux.sh"),
    ("the launch option that starts the game and the HUD", "tavrel-hud-linux.sh %command%"),
    ("the order with gamescope", "gamescope -- /path/to/tavrel-hud-linux.sh %command%"),
    ("how to start it under Wine by hand", "wine TavrelHud.exe"),
    ("Proton", "Proton"),
    ("windowed or borderless", "windowed or borderless"),
    ("no settings", "no settings"),
    ("no files", "writes no files"),
)


def load_script(path):
    """A script of the tree with a dash in its name, as a module."""
    found = importlib.util.spec_from_file_location(os.path.basename(path).replace("-", "_"),
                                                   path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def project_version():
    return release.project_version(ROOT)


def zip_path():
    return release.zip_path(ROOT, BUILD_DIR)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def first_difference(first, second, image=None):
    """None for equal bytes; else the first range of differing bytes, and
    the section of the PE image it lies in when one is given."""
    shorter = min(len(first), len(second))
    start = next((i for i in range(shorter) if first[i] != second[i]), shorter)
    if start == shorter and len(first) == len(second):
        return None
    end = start
    while end < shorter and first[end] != second[end]:
        end += 1
    where = f" ({image.section_at(start)})" if image is not None else ""
    return (f"bytes {start:#x}..{max(end, start + 1) - 1:#x} differ first{where}; "
            f"sizes {len(first)} and {len(second)}")


class ExeCarries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = peimage.PeImage(read(EXE))
        cls.resources, cls.resource_stamps = cls.image.resources()

    def one_resource(self, kind):
        found = peimage.resources_of_type(self.resources, kind)
        self.assertEqual(list(found), [1], f"resources of type {kind}")
        return found[1]

    def test_version_resource_matches_the_project_version(self):
        version = project_version()
        file_version, product_version, file_date, strings = peimage.version_info(
            self.one_resource(peimage.RT_VERSION))
        self.assertEqual(file_version, version + (0,))
        self.assertEqual(file_date, 0)
        self.assertEqual(product_version, version + (0,))
        text = "%d.%d.%d" % version
        self.assertEqual(strings["FileVersion"], text)
        self.assertEqual(strings["ProductVersion"], text)
        self.assertEqual(strings["ProductName"], "Tavrel HUD")
        self.assertEqual(strings["OriginalFilename"], "TavrelHud.exe")
        self.assertRegex(strings["FileDescription"], r"^Tavrel HUD: [^\n]{10,100}$")

    def test_manifest_runs_as_invoker_on_windows_7_to_11_without_dpi(self):
        manifest = ElementTree.fromstring(self.one_resource(peimage.RT_MANIFEST))
        tags = {element.tag.split("}")[-1]: element for element in manifest.iter()}
        self.assertEqual(tags["requestedExecutionLevel"].get("level"), "asInvoker")
        self.assertEqual(tags["requestedExecutionLevel"].get("uiAccess"), "false")
        supported = {element.get("Id") for element in manifest.iter()
                     if element.tag.endswith("}supportedOS")}
        self.assertEqual(supported, set(SUPPORTED_OS))
        self.assertEqual(tags["assemblyIdentity"].get("version"),
                         "%d.%d.%d.0" % project_version())
        # Windows keeps scaling the window for a program that claims nothing.
        for dpi_setting in ("dpiAware", "dpiAwareness", "gdiScaling"):
            self.assertNotIn(dpi_setting, tags)
        # No other dependency (common controls or the like) comes with it.
        self.assertNotIn("dependency", tags)

    def test_icon_is_the_one_drawn_by_the_tree(self):
        drawn = read(os.path.join(RELEASE_DIR, "TavrelHud.ico"))
        make_icon = load_script(os.path.join(ROOT, "release", "make-icon.py"))
        fresh = make_icon.ico([(size, make_icon.dib(make_icon.render(size)))
                               for size in make_icon.SIZES])
        self.assertIsNone(first_difference(drawn, fresh), "the icon drawn again")

        group = self.one_resource(peimage.RT_GROUP_ICON)
        icons = peimage.resources_of_type(self.resources, peimage.RT_ICON)
        count = int.from_bytes(group[4:6], "little")
        self.assertEqual(count, len(ICON_SIZES))
        images = peimage.ico_images(drawn)
        self.assertEqual([width for width, _, _ in images], list(ICON_SIZES))
        for i, (size, _, image) in enumerate(images):
            entry = group[6 + 14 * i : 20 + 14 * i]
            with self.subTest(size=size):
                self.assertEqual(entry[0], size)
                self.assertEqual(icons[int.from_bytes(entry[12:14], "little")], image)

    def test_imports_only_the_system_and_directx_dlls(self):
        self.assertEqual({name.lower() for name in self.image.imports()}, ALLOWED_IMPORTS)
        self.assertFalse(self.image.has_delay_imports())

    def test_no_time_stamp_and_no_build_folder(self):
        self.assertEqual(self.image.timestamp, 0)
        self.assertEqual(set(self.resource_stamps), {0})
        for folder in {ROOT, BUILD_DIR, os.path.realpath(BUILD_DIR)}:
            for encoding in ("utf-8", "utf-16-le"):
                self.assertNotIn(folder.encode(encoding), self.image.data)


class Zip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(zip_path()):
            raise AssertionError(f"no {zip_path()}: build the package target first")
        cls.archive = zipfile.ZipFile(zip_path())
        cls.entries = cls.archive.infolist()

    @classmethod
    def tearDownClass(cls):
        cls.archive.close()

    def test_holds_the_program_and_the_readme(self):
        expected = {
            "TavrelHud.exe": read(EXE),
            "README.txt": read(os.path.join(RELEASE_DIR, "README.txt")),
            "tavrel-hud-linux.sh": read(LAUNCHER),
        }
        # The launcher's program, and the front it gives Steam's launcher
        # service.
        launcher = os.path.dirname(LAUNCHER)
        for name in sorted(os.listdir(os.path.join(launcher, "tavrelhud"))):
            if name.endswith(".py"):
                expected["tavrelhud/" + name] = read(os.path.join(launcher, "tavrelhud", name))
        expected["tavrel-hud-service.sh"] = read(os.path.join(launcher, "tavrel-hud-service.sh"))
        self.assertEqual(sorted(e.filename for e in self.entries), sorted(expected))
        for name, data in expected.items():
            with self.subTest(name=name):
                self.assertIsNone(first_difference(self.archive.read(name), data),
                                  f"{name} in the zip is not the one built")

    def test_fixed_order_times_and_modes(self):
        normalize = load_script(os.path.join(ROOT, "release", "normalize-zip.py"))
        epoch = max(normalize.source_date(ROOT), normalize.ZIP_EPOCH)
        stamp = tuple(time.gmtime(epoch)[:6])
        # The zip's times are even seconds.
        stamp = stamp[:5] + (stamp[5] // 2 * 2,)
        names = [e.filename for e in self.entries]
        self.assertEqual(names, sorted(names))
        for entry in self.entries:
            with self.subTest(name=entry.filename):
                self.assertEqual(entry.date_time, stamp, STALE_ZIP)
                mode = 0o755 if entry.filename.endswith((".exe", ".sh")) else 0o644
                self.assertEqual(entry.external_attr >> 16, 0o100000 | mode)
                self.assertEqual(entry.extra, b"")

    def test_its_launcher_runs_from_the_unzipped_folder(self):
        # Without a display: the usage from a terminal, and as a wrapper the
        # game's command run all the same, with its status, the HUD found
        # beside the launcher.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PYTHONPATH")}
        with tempfile.TemporaryDirectory(prefix="tavrel unzipped ") as folder:
            self.archive.extractall(folder)
            for entry in self.entries:
                os.chmod(os.path.join(folder, entry.filename), entry.external_attr >> 16 & 0o777)
            launcher = os.path.join(folder, "tavrel-hud-linux.sh")
            helped = subprocess.run([launcher, "--help"], env=env, capture_output=True, text=True,
                                    timeout=30)
            self.assertEqual(helped.returncode, 0, helped.stderr)
            self.assertTrue(helped.stdout.startswith("usage: "), helped.stdout)
            wrapped = subprocess.run([launcher, "sh", "-c", "echo game; exit 7"], env=env,
                                     capture_output=True, text=True, timeout=30)
            self.assertEqual((wrapped.returncode, wrapped.stdout), (7, "game\n"), wrapped.stderr)
            self.assertEqual(wrapped.stderr, "tavrel-hud-linux: DISPLAY is not set: run this on "
                             "the display the game is on\n")

    def test_checksum_file_beside_it_names_the_zip_and_its_sum(self):
        with open(zip_path() + ".sha256") as checksum:
            line = checksum.read()
        digest = hashlib.sha256(read(zip_path())).hexdigest()
        self.assertEqual(line, f"{digest}  {os.path.basename(zip_path())}\n")

    def test_readme_tells_a_driver_what_the_program_needs(self):
        readme = self.archive.read("README.txt").decode("ascii")
        joined = " ".join(readme.split())
        self.assertTrue(readme.startswith("Tavrel HUD %d.%d.%d\r\n" % project_version()))
        # Windows line ends throughout, for the Notepad of Windows 7.
        self.assertEqual(readme.count("\n"), readme.count("\r\n"))
        for what, phrase in README_TELLS:
            with self.subTest(what=what):
                self.assertIn(phrase, joined)


class Reproducible(unittest.TestCase):
    def cache(self, name):
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
        return ""

    def test_second_build_in_another_folder_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="tavrel-second-build-") as scratch:
            second = os.path.join(scratch, "another", "folder")
            configure = ["cmake", "-S", ROOT, "-B", second,
                         "-G", self.cache("CMAKE_GENERATOR"),
                         "-DCMAKE_TOOLCHAIN_FILE=" + self.cache("CMAKE_TOOLCHAIN_FILE"),
                         "-DCMAKE_BUILD_TYPE=" + self.cache("CMAKE_BUILD_TYPE"),
                         "-DTAVREL_WARNINGS_AS_ERRORS=" + self.cache("TAVREL_WARNINGS_AS_ERRORS"),
                         "-DTAVREL_TESTS=OFF"]
            build = ["cmake", "--build", second, "-j", "4", "--target", "package"]
            for command in (configure, build):
                done = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])

            first_exe = read(EXE)
            second_exe = read(os.path.join(second, "TavrelHud.exe"))
            print(f"TavrelHud.exe SHA-256 here:   {hashlib.sha256(first_exe).hexdigest()}\n"
                  f"TavrelHud.exe SHA-256 second: {hashlib.sha256(second_exe).hexdigest()}")
            self.assertIsNone(first_difference(first_exe, second_exe,
                                               peimage.PeImage(first_exe)))
            second_zip = os.path.join(second, os.path.basename(zip_path()))
            self.assertIsNone(first_difference(read(zip_path()), read(second_zip)),
                              "the zip; " + STALE_ZIP)


if __name__ == "__main__":
    cases.main()
