#!/usr/bin/python3
"""The settings schemas and tools/check-settings.

Every example settings file passes; every case of cases.json gets the schema's verdict the table
gives (the native tests hold the programs' own readers to the same table); and the checker reports
every problem of a file at once, one line each with its path.

    /usr/bin/python3 tests/settings/check_settings_test.py
"""
import copy
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

from jsonschema import Draft202012Validator

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECKER = ROOT / "tools" / "check-settings"
SCHEMAS = {
    "kivo": ROOT / "schemas" / "kivo-settings.schema.json",
    "tavlo": ROOT / "schemas" / "tavlo-settings.schema.json",
}


def pointer_parts(pointer):
    if pointer == "":
        return []
    return [p.replace("~1", "/").replace("~0", "~") for p in pointer[1:].split("/")]


def apply_patch(document, patch):
    """JSON Patch (RFC 6902) with the operations the table uses: add, replace, remove."""
    document = copy.deepcopy(document)
    for op in patch:
        parts = pointer_parts(op["path"])
        if not parts:
            if op["op"] != "replace":
                raise ValueError(f"unsupported operation on the whole document: {op}")
            document = copy.deepcopy(op["value"])
            continue
        parent = document
        for part in parts[:-1]:
            parent = parent[int(part)] if isinstance(parent, list) else parent[part]
        last = parts[-1]
        if isinstance(parent, list):
            index = len(parent) if last == "-" else int(last)
            if op["op"] == "add":
                parent.insert(index, copy.deepcopy(op["value"]))
            elif op["op"] == "replace":
                parent[index] = copy.deepcopy(op["value"])
            elif op["op"] == "remove":
                del parent[index]
            else:
                raise ValueError(f"unsupported operation: {op}")
        else:
            if op["op"] in ("add", "replace"):
                if op["op"] == "replace" and last not in parent:
                    raise KeyError(f"replace of a missing key: {op['path']}")
                parent[last] = copy.deepcopy(op["value"])
            elif op["op"] == "remove":
                del parent[last]
            else:
                raise ValueError(f"unsupported operation: {op}")
    return document


def read_json(path):
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8"))


def run_checker(*args):
    result = subprocess.run([sys.executable, str(CHECKER), *map(str, args)], capture_output=True, text=True,
                            timeout=120)
    return result.returncode, result.stdout.splitlines(), result.stderr


class Schemas(unittest.TestCase):
    def test_the_schemas_are_valid_draft_2020_12(self):
        for name, path in SCHEMAS.items():
            with self.subTest(name):
                schema = read_json(path)
                self.assertEqual(schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
                Draft202012Validator.check_schema(schema)

    def test_every_example_settings_file_is_valid(self):
        for name, path in SCHEMAS.items():
            validator = Draft202012Validator(read_json(path))
            files = sorted((ROOT / "examples").glob(f"{name}*.json"))
            self.assertTrue(files, name)
            for file in files:
                with self.subTest(file.name):
                    errors = [e.message for e in validator.iter_errors(read_json(file))]
                    self.assertEqual(errors, [])

    def test_the_schemas_give_the_verdicts_of_the_table(self):
        table = read_json(ROOT / "tests" / "settings" / "cases.json")
        for section in ("kivo", "tavlo"):
            validator = Draft202012Validator(read_json(SCHEMAS[section]))
            for case in table[section]["cases"]:
                with self.subTest(f"{section}: {case['name']}"):
                    base = read_json(ROOT / case.get("base", table[section]["base"]))
                    document = apply_patch(base, case["patch"])
                    self.assertNotEqual(document, base, "the patch changes nothing")
                    errors = [f"{list(e.absolute_path)}: {e.message}" for e in validator.iter_errors(document)]
                    if case["schema"] == "accept":
                        self.assertEqual(errors, [])
                    else:
                        self.assertEqual(case["schema"], "reject")
                        self.assertNotEqual(errors, [], "the schema accepts it")


class CheckSettings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, content):
        path = pathlib.Path(self.dir.name) / name
        path.write_text(content if isinstance(content, str) else json.dumps(content, indent=2), encoding="utf-8")
        return path

    def test_examples_pass_with_status_0(self):
        files = sorted((ROOT / "examples").glob("*.json"))
        status, lines, _ = run_checker(*files)
        self.assertEqual(status, 0, lines)
        self.assertEqual(len(lines), len(files))
        for line in lines:
            self.assertRegex(line, r": ok \((kivo|tavlo) settings\)$")

    def test_three_mistakes_give_three_lines_naming_their_paths(self):
        doc = read_json(ROOT / "examples" / "kivo-settings.json")
        doc["kivo"]["lerping-speed"] = 150
        doc["kivo"]["windows"][0]["color-scheme"] = "Inverted"
        del doc["kivo"]["tracking"]["boundaries"]["caret"]
        path = self.write("three.json", doc)
        status, lines, _ = run_checker(path)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 3, lines)
        expected = ["kivo.lerping-speed: 150 is above", "kivo.tracking.boundaries.caret: missing",
                    "kivo.windows[0].color-scheme: \"Inverted\" is not one of"]
        for line, start in zip(lines, expected):
            self.assertTrue(line.startswith(f"{path}: {start}"), line)

    def test_viewer_mistakes_are_named_by_path(self):
        doc = read_json(ROOT / "examples" / "tavlo.json")
        doc["transformations"]["inverse"] = 1
        doc["window"]["width"] = "1280"
        del doc["webcam-index"]
        path = self.write("tavlo.json", doc)
        status, lines, _ = run_checker(path)
        self.assertEqual(status, 1)
        self.assertEqual([line.split(": ")[1] for line in lines],
                         ["transformations.inverse", "webcam-index", "window.width"])
        self.assertIn("expected true or false, found 1", lines[0])

    def test_keys_of_several_forms_name_the_mistake_inside_the_form_given(self):
        colours = ('"off", "black-on-white", "white-on-black", "yellow-on-black", "black-on-yellow", '
                   '"yellow-on-blue", "white-on-blue"')
        cases = [
            ({"capture-size": "biggest"}, {},
             ['capture-size: "biggest" is not "default", "best" or an object with "width" and "height"']),
            ({"capture-size": {"width": 0, "height": "1080"}}, {},
             ['capture-size.height: expected an integer, found "1080"',
              "capture-size.width: 0 is below the smallest allowed value, 1"]),
            ({"capture-size": {"width": 1920}}, {}, ["capture-size.height: missing — Height in camera pixels."]),
            ({"capture-size": {"width": -1, "height": 70000}}, {},
             ["capture-size.height: 70000 is above the largest allowed value, 65535",
              "capture-size.width: -1 is below the smallest allowed value, 1"]),
            ({}, {"reading-colors": "yelow-on-black"},
             [f'transformations.reading-colors: "yelow-on-black" is not one of {colours}']),
            ({}, {"reading-threshold": 300},
             ['transformations.reading-threshold: 300 is not "auto" or a whole number from 0 to 255']),
            ({}, {"reading-threshold": "128"},
             ['transformations.reading-threshold: "128" is not "auto" or a whole number from 0 to 255']),
            ({}, {"reading-threshold": 127.5},
             ['transformations.reading-threshold: 127.5 is not "auto" or a whole number from 0 to 255']),
        ]
        for top, transformations, expected in cases:
            with self.subTest(top=top, transformations=transformations):
                doc = read_json(ROOT / "examples" / "tavlo.json")
                doc.update(top)
                doc["transformations"].update(transformations)
                path = self.write("tavlo.json", doc)
                status, lines, _ = run_checker(path)
                self.assertEqual(status, 1)
                self.assertEqual(lines, [f"{path}: {line}" for line in expected])

    def test_every_file_is_reported_and_any_problem_gives_status_1(self):
        good = ROOT / "examples" / "tavlo.json"
        broken = self.write("broken.json", '{"kivo": {"engine": "multiwindow",}}')
        comment = self.write("comment.json", '// settings\n{}')
        missing = pathlib.Path(self.dir.name) / "missing.json"
        status, lines, _ = run_checker(good, broken, comment, missing)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 4, lines)
        self.assertTrue(lines[0].endswith("ok (tavlo settings)"))
        self.assertIn("not valid JSON: line 1", lines[1])
        self.assertIn("not valid JSON", lines[2])
        self.assertIn("cannot be read", lines[3])

    def test_values_that_are_not_json_are_refused(self):
        path = self.write("nan.json", '{"webcam-index": NaN}')
        status, lines, _ = run_checker(path)
        self.assertEqual(status, 1)
        self.assertIn("NaN is not a JSON value", lines[0])

    def test_a_key_given_twice_is_reported(self):
        text = (ROOT / "examples" / "tavlo.json").read_text(encoding="utf-8")
        path = self.write("twice.json", text.replace('"webcam-index": 0', '"webcam-index": 0, "webcam-index": 1'))
        status, lines, _ = run_checker(path)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("webcam-index: given more than once", lines[0])

    def test_kind_is_taken_from_the_content_or_the_option(self):
        overlay = self.write("overlay.json", {"kivo": {"highlighter-plus": read_json(
            ROOT / "examples" / "kivo-settings.json")["kivo"]["highlighter-plus"]}})
        status, lines, _ = run_checker("--kind", "overlay", overlay)
        self.assertEqual((status, len(lines)), (0, 1), lines)
        self.assertTrue(lines[0].endswith("ok (kivo overlay-only settings)"))
        # The same file taken for full library settings lacks the magnifier's keys.
        status, lines, _ = run_checker(overlay)
        self.assertEqual(status, 1)
        self.assertTrue(any(line.startswith(f"{overlay}: kivo.engine: missing") for line in lines), lines)

    def test_a_file_of_neither_kind_is_taken_by_its_name(self):
        library = self.write("settings.json", {"settings": {}})
        viewer = self.write("tavlo.json", {"settings": {}})
        status, lines, _ = run_checker(library, viewer)
        self.assertEqual(status, 1)
        self.assertEqual([line.split(": ")[1] for line in lines],
                         ["kivo", "max-webcam-index", "transformations", "webcam-index", "window"])

    def test_a_wrong_command_line_gives_status_2(self):
        status, _, stderr = run_checker("--kind", "nothing", ROOT / "examples" / "tavlo.json")
        self.assertEqual(status, 2)
        self.assertIn("usage", stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
