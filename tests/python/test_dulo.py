"""The Python module `dulo` against dulo-cli, the real instrument files and the virtual river.

Run by CTest with PYTHONPATH naming the built module's folder, DULO_CLI and DULO_VIRTUAL_RIVER
naming the built programs, and DULO_SHARED_DATA_DIR (or the user's DULO_SHARED_DATA) the folder
of real instrument files; tests that need those files are skipped when it is absent.
"""

import gc
import json
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import dulo

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "virtual_river"
EXAMPLE_MMT = EXAMPLE / "virtual_river.mmt"
DASK_SCRIPT = ROOT / "examples" / "dask_batch.py"
CLI = os.environ.get("DULO_CLI", "dulo-cli")
VIRTUAL_RIVER = os.environ.get("DULO_VIRTUAL_RIVER", "dulo-virtual-river")
SHARED = Path(os.environ.get("DULO_SHARED_DATA") or os.environ.get("DULO_SHARED_DATA_DIR")
              or ROOT.parent / "shared" / "data")


def shared(relative):
    path = SHARED / relative
    if not path.exists():
        pytest.skip(f"shared data file absent: {path}")
    return path


def cli(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)


def cli_summary(files, processing=None, sets=()):
    args = ["summary", "--json", *files]
    if processing:
        args += ["--processing", processing]
    for key, value in sets:
        args += ["--set", f"{key}={value}"]
    r = cli(*args)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def cli_error(files):
    """dulo-cli's message for files it cannot load, without its "dulo-cli: " prefix."""
    r = cli("summary", "--json", *files)
    assert r.returncode == 1
    return r.stderr.strip().removeprefix("dulo-cli: ")


def generate(scenario_changes, folder, *options):
    """A measurement of the virtual river: the bundled scenario with `scenario_changes`."""
    scenario = json.loads((EXAMPLE / "scenario.json").read_text())
    scenario.update(scenario_changes)
    folder.mkdir(parents=True)
    (folder / "scenario.json").write_text(json.dumps(scenario))
    subprocess.run([VIRTUAL_RIVER, folder / "scenario.json", folder, *options], check=True,
                   capture_output=True)
    return folder


def copy_example(folder):
    folder.mkdir(parents=True)
    for f in [EXAMPLE_MMT, *EXAMPLE.glob("*.PD0")]:
        shutil.copy(f, folder)
    return folder / EXAMPLE_MMT.name


# Every source of measurements: the bundled example and the real instrument files, with the
# cells and ensembles their files hold (None where the file's description does not say).
SOURCES = [
    pytest.param(None, ["examples/virtual_river/virtual_river.mmt"], 18, 97, id="virtual-river"),
    pytest.param("trdi/winriver02", ["winriver02.mmt"], 132, None, id="winriver02"),
    pytest.param("sontek/caputh", ["Abfluss_v.mat"], 75, 268, id="caputh-Abfluss_v"),
    pytest.param("sontek/caputh", ["20250117164416.mat"], None, 34, id="caputh-lake-line"),
    pytest.param("sontek/caputh", ["short.mat"], 85, 9, id="caputh-short"),
]


def source_files(folder, names):
    if folder is None:
        return [ROOT / n for n in names]
    return [shared(Path(folder) / n) for n in names]


@pytest.mark.parametrize("folder, names, cells, ensembles", SOURCES)
@pytest.mark.parametrize("processing", [None, "None", "Original"])
def test_summary_equals_the_command_line(folder, names, cells, ensembles, processing):
    files = source_files(folder, names)
    m = dulo.load(files if len(files) > 1 else files[0], processing=processing)
    assert m.summary() == cli_summary(files, processing)


def test_exports_of_several_transects_load_as_one_measurement():
    files = sorted(shared("sontek/caputh").glob("*.mat"))
    m = dulo.load(files)
    assert len(m.transects) == len(files)
    assert m.summary() == cli_summary(files)


@pytest.mark.parametrize("processing", [None, "Dulo"])
def test_a_saved_measurement_loads_as_the_command_line_loads_it(tmp_path, processing):
    mat, xml = dulo.load(EXAMPLE_MMT).save(tmp_path / "river_Dulo")
    assert mat == str(tmp_path / "river_Dulo.mat") and xml == str(tmp_path / "river_Dulo.xml")
    assert Path(xml).stat().st_size > 0
    saved = dulo.load(mat, processing=processing)
    assert saved.source == "Dulo"
    assert saved.summary() == cli_summary([mat], processing)


def test_save_writes_what_the_command_line_saves(tmp_path):
    dulo.load(EXAMPLE_MMT, processing="None").save(tmp_path / "module_Dulo.mat")
    r = cli("save", EXAMPLE_MMT, "--processing", "None", "-o", tmp_path / "cli_Dulo.mat")
    assert r.returncode == 0, r.stderr
    from_module = dulo.load(tmp_path / "module_Dulo.mat").summary()
    from_cli = dulo.load(tmp_path / "cli_Dulo.mat").summary()
    from_module.pop("file"), from_cli.pop("file")
    assert from_module == from_cli


def test_a_failed_save_names_the_file_and_leaves_nothing(tmp_path):
    target = tmp_path / "no such folder" / "x_Dulo.mat"
    with pytest.raises(dulo.FileError) as e:
        dulo.load(EXAMPLE_MMT).save(target)
    assert "no such folder" in str(e.value)
    assert not target.parent.exists()


@pytest.mark.parametrize("folder, names, cells, ensembles", SOURCES)
def test_arrays_have_the_transects_shapes(folder, names, cells, ensembles):
    m = dulo.load(source_files(folder, names))
    for t in m.transects:
        n_cells, n_ens = t.water_u.shape
        assert cells in (None, n_cells) and ensembles in (None, n_ens)
        for grid in (t.water_v, t.valid, t.cell_depth_m):
            assert grid.shape == (n_cells, n_ens)
        for line in (t.depth_m, t.boat_u, t.boat_v):
            assert line.shape == (n_ens,)
        n_in = len(t.in_transect_idx)
        assert 0 < n_in <= n_ens
        for q in (t.q_top_ens, t.q_middle_ens, t.q_bottom_ens):
            assert q.shape == (n_in,)
        assert t.q_middle_cells.shape == (n_cells, n_in)
        assert t.valid.dtype == np.bool_ and t.water_u.dtype == np.float64
        assert t.in_transect_idx.dtype == np.int64


@pytest.mark.parametrize("folder, names, cells, ensembles", SOURCES)
def test_arrays_are_read_only_views_of_the_measurement(folder, names, cells, ensembles):
    m = dulo.load(source_files(folder, names))
    t = m.transects[0]
    for name in ("water_u", "valid", "depth_m", "boat_v", "cell_depth_m", "q_middle_ens",
                 "q_middle_cells", "in_transect_idx"):
        a, again = getattr(t, name), getattr(m.transects[0], name)
        assert a.base is not None and np.shares_memory(a, again), name
        assert not a.flags.writeable
        with pytest.raises(ValueError):
            a[...] = 0
    assert t.water_u.flags.f_contiguous


def test_arrays_outlive_their_measurement_and_its_changes():
    m = dulo.load(EXAMPLE_MMT)
    before = m.transects[0].water_u
    kept = before.copy()
    m.apply_settings({"WTExcludedDistance": 1.0})
    after = m.transects[0].water_u
    # The view taken before the change still shows the data it was taken from.
    np.testing.assert_array_equal(before, kept)
    assert not np.array_equal(after, kept, equal_nan=True)
    del m
    gc.collect()
    np.testing.assert_array_equal(before, kept)
    assert np.isnan(after).any()


def test_the_discharge_arrays_are_those_of_the_summary_and_near_the_truth():
    truth = json.loads((EXAMPLE / "truth.json").read_text())["transects"]
    m = dulo.load(EXAMPLE_MMT)
    for t, s, true in zip(m.transects, m.summary()["transects"], truth):
        assert t.file_name == s["file"] == true["file"]
        assert t.start_edge == s["start_edge"] == true["start_edge"]
        assert t.checked == s["checked"]
        assert np.nansum(t.q_middle_ens) == pytest.approx(s["q"]["middle"], rel=1e-9)
        assert np.nansum(t.q_middle_cells) == pytest.approx(s["q"]["middle"], rel=1e-6)
        measured = np.nansum(t.q_top_ens + t.q_middle_ens + t.q_bottom_ens)
        true_q = true["q"]["top"] + true["q"]["middle"] + true["q"]["bottom"]
        assert measured == pytest.approx(true_q, rel=0.03)


@pytest.mark.parametrize("folder, names, cells, ensembles", SOURCES)
def test_water_below_the_bed_is_missing_and_valid_water_is_present(folder, names, cells,
                                                                   ensembles):
    for processing in ("Dulo", "None"):
        for t in dulo.load(source_files(folder, names), processing=processing).transects:
            below_bed = t.cell_depth_m > t.depth_m[np.newaxis, :]
            assert np.isnan(t.water_u[below_bed]).all()
            assert np.isfinite(t.water_u[t.valid]).all() and np.isfinite(t.water_v[t.valid]).all()


def test_lost_bottom_track_is_nan_until_interpolated(tmp_path):
    folder = generate({"transects": 1, "bad_bottom_track": 0.15, "missing_ensembles": 0.0},
                      tmp_path / "river", "--seed", "5")
    mmt = next(folder.glob("*.mmt"))
    raw = dulo.load(mmt, processing="None").transects[0]
    lost = np.isnan(raw.boat_u)
    assert 0 < lost.sum() < 0.5 * len(lost)
    np.testing.assert_array_equal(np.isnan(raw.boat_v), lost)
    np.testing.assert_array_equal(np.isnan(raw.depth_m), lost)
    processed = dulo.load(mmt).transects[0]
    assert np.isfinite(processed.boat_u).all() and np.isfinite(processed.depth_m).all()


def cli_settings(files, sets=()):
    args = ["settings", "--json", *files]
    for key, value in sets:
        args += ["--set", f"{key}={value}"]
    r = cli(*args)
    assert r.returncode == 0, r.stderr
    return {s["key"]: s["value"] for s in json.loads(r.stdout)["settings"]}


def assert_settings_listed(settings, listed):
    """The module's settings hold every entry dulo-cli lists, with its value (null: none, NaN)."""
    for key, value in listed.items():
        mine = settings.get(key)
        if isinstance(mine, float) and np.isnan(mine):
            mine = None
        assert mine == value, key


@pytest.mark.parametrize("changes", [
    {"WTExcludedDistance": 0.75},
    {"NavRef": "gga_vel"},
    {"WTdFilter": "Manual", "WTdFilterThreshold": "0.05"},
    {"depthAvgMethod": "simple", "BTInterpolation": "None"},
], ids=lambda c: ",".join(c))
def test_apply_settings_changes_the_discharge_as_set_does(changes):
    m = dulo.load(EXAMPLE_MMT)
    before = m.summary()["mean"]["total"]
    m.apply_settings(changes)
    summary = m.summary()
    assert summary == cli_summary([EXAMPLE_MMT], sets=changes.items())
    assert summary["mean"]["total"] != before
    assert_settings_listed(m.settings(), cli_settings([EXAMPLE_MMT], changes.items()))


@pytest.mark.parametrize("folder, names, cells, ensembles", SOURCES)
def test_settings_are_those_the_command_line_lists(folder, names, cells, ensembles):
    files = source_files(folder, names)
    assert_settings_listed(dulo.load(files).settings(), cli_settings(files))


@pytest.mark.parametrize("changes, message", [
    ({"NoSuchSetting": "1"}, "unknown setting 'NoSuchSetting'"),
    ({"WTExcludedDistance": -1}, "WTExcludedDistance: '-1' is not allowed"),
    ({"NavRef": "radar"}, "NavRef: 'radar' is not allowed"),
    ({"extrapTop": "Constant"}, "extrapTop"),
    ({"Processing": "None"}, "dulo.load"),
    ({"WTExcludedDistance": 1.0, "BTdFilter": "sometimes"}, "BTdFilter"),
])
def test_refused_settings_raise_and_change_nothing(changes, message):
    m = dulo.load(EXAMPLE_MMT)
    before = m.summary()
    with pytest.raises(ValueError, match=message):
        m.apply_settings(changes)
    assert m.summary() == before


def damaged_pd0(tmp_path):
    mmt = copy_example(tmp_path / "damaged")
    pd0 = mmt.parent / "virtual_0.PD0"
    pd0.write_bytes(b"\x7f\x7f" + bytes(range(256)) * 4)
    return [mmt]


def missing_pd0s(tmp_path):
    mmt = copy_example(tmp_path / "missing")
    for pd0 in mmt.parent.glob("*.PD0"):
        pd0.unlink()
    return [mmt]


def truncated_export(tmp_path):
    data = shared("sontek/caputh/Abfluss_v.mat").read_bytes()
    f = tmp_path / "Abfluss_v.mat"
    f.write_bytes(data[: len(data) // 3])
    return [f]


def absent_file(tmp_path):
    return [tmp_path / "absent.mmt"]


def mmt_without_its_pd0s(tmp_path):
    return [shared("trdi/mmt/template-raw.mmt")]


@pytest.mark.parametrize("make", [damaged_pd0, missing_pd0s, truncated_export, absent_file,
                                  mmt_without_its_pd0s])
def test_a_file_that_cannot_be_read_raises_file_error_with_dulos_message(tmp_path, make):
    files = make(tmp_path)
    with pytest.raises(dulo.FileError) as e:
        dulo.load(files)
    assert isinstance(e.value, OSError)
    assert str(e.value) == cli_error(files)
    assert str(e.value) == f"{e.value.file}: {e.value.problem}"
    assert Path(e.value.file).parent == files[0].parent  # the file itself or its PD0 file


@pytest.mark.parametrize("args, error, message", [
    (["notes.txt"], dulo.FileError, "notes.txt: not a WinRiver II measurement file"),
    ([], ValueError, "no measurement file given"),
    (["a.mmt", "b.mat"], ValueError, "one file only"),
])
def test_files_that_name_no_measurement_are_refused(args, error, message):
    with pytest.raises(error, match=message):
        dulo.load(args)


def test_an_unknown_processing_is_refused():
    with pytest.raises(ValueError, match="unknown processing 'Fancy'"):
        dulo.load(EXAMPLE_MMT, processing="Fancy")


def test_two_threads_load_at_once():
    results = {}

    def work(key, path):
        results[key] = dulo.load(path).summary()

    threads = [threading.Thread(target=work, args=(k, EXAMPLE_MMT)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = cli_summary([EXAMPLE_MMT])
    assert results == {0: expected, 1: expected}


# Loads a measurement from a named pipe. Opening a pipe to read waits until someone opens it to
# write, and here only the main thread does: were the interpreter's lock held while the
# measurement loads, the main thread could never run and the load would never end. (The readers
# want regular files, so the load ends with Dulo's error about the pipe.)
PIPE_SCRIPT = """
import os, sys, threading, dulo
pipe = sys.argv[1]
os.mkfifo(pipe)
result = []
def load():
    try:
        dulo.load(pipe)
    except dulo.FileError as e:
        result.append(str(e))
loader = threading.Thread(target=load)
loader.start()
opened = 0
while loader.is_alive():
    try:
        fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)  # fails until the loader opens it
    except OSError:
        loader.join(0.001)
        continue
    opened += 1
    os.close(fd)
loader.join()
print(opened, result[0])
"""


def test_other_threads_run_while_a_measurement_loads(tmp_path):
    pipe = tmp_path / "transect.mat"
    run = subprocess.run([sys.executable, "-c", PIPE_SCRIPT, pipe], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    opened, message = run.stdout.split(" ", 1)
    assert int(opened) >= 1 and message.startswith(str(pipe))


def summary_fields(line):
    return {k: v for k, v in line.items() if k not in ("path", "status", "error", "elapsed_s")}


def test_the_dask_script_writes_a_line_per_measurement(tmp_path):
    data = tmp_path / "archive"
    measurements = [copy_example(data / "site_a" / "2024"), copy_example(data / "site_b")]
    exports = generate({"transects": 2}, data / "site_c", "--format", "sontek", "--seed", "7")
    (exports / "scenario.json").unlink()
    (exports / "truth.json").unlink()
    (data / "site_d").mkdir()
    saved, _ = dulo.load(measurements[0]).save(data / "site_d" / "river_Dulo.mat")
    damaged = data / "site_e" / "transect.mat"
    damaged.parent.mkdir()
    damaged.write_bytes(EXAMPLE_MMT.read_bytes()[:500])
    expected = {
        str(measurements[0]): cli_summary([measurements[0]]),
        str(measurements[1]): cli_summary([measurements[1]]),
        str(exports): cli_summary(sorted(exports.glob("*.mat"))),
        saved: cli_summary([saved]),
    }

    out = tmp_path / "results.jsonl"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(Path(dulo.__file__).parent), os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, DASK_SCRIPT, data, "--out", out, "--workers", "2"],
                         capture_output=True, text=True, timeout=600, cwd=tmp_path, env=env)
    assert run.returncode == 1, run.stderr  # one measurement failed
    lines = {line["path"]: line for line in map(json.loads, out.read_text().splitlines())}
    assert set(lines) == set(expected) | {str(damaged.parent)}
    for path, summary in expected.items():
        assert lines[path]["status"] == "ok" and lines[path]["error"] is None
        assert lines[path]["elapsed_s"] > 0
        assert summary_fields(lines[path]) == summary
    failed = lines[str(damaged.parent)]
    assert failed["status"] == "error" and str(damaged) in failed["error"]
    for path in lines:
        assert path in run.stdout  # the table

    # The same lines as the command line's batch, where dulo-cli has one. (The batch recognises
    # files by their content and names a damaged file that stands alone by its own path, so
    # failures are compared by the file their message names.)
    if cli("help", "batch").returncode != 0:
        return
    batch_out = tmp_path / "batch.jsonl"
    r = cli("batch", data, "--out", batch_out, "--jobs", "2")
    batch = {line["path"]: line for line in map(json.loads, batch_out.read_text().splitlines())}
    for path in expected:
        assert batch[path]["status"] == "ok", r.stderr
        for key, value in summary_fields(lines[path]).items():
            assert batch[path][key] == value, (path, key)
    errors = [line["error"] for line in batch.values() if line["status"] == "error"]
    assert len(errors) == 1 and str(damaged) in errors[0]
