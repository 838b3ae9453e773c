#!/usr/bin/env python3
"""Time from a remote write of the document to the merged note in a running store.

  remote_merge.py STORE_DRIVER [ROUNDS]

Two figures, each over ROUNDS writes (default 20):
  replace    another process atomically replaces Sync/Documents/notes.json
             with one more note; until the store (tests/storage/store_driver,
             its own process) holds it
  syncthing  the same replace on machine A's document; until machine B's
             store holds it, through two Syncthing instances on loopback
             (the engine's watcher alone; no scan is asked for)
"""
import json, os, statistics, subprocess, sys, tempfile, time, uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "storage"))
import st_pair  # noqa: E402


def stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


class Driver:
    def __init__(self, path, data):
        self.proc = subprocess.Popen([path, data], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        assert self.proc.stdout.readline().strip() == "ready sync"

    def ids(self):
        self.proc.stdin.write("dump\n")
        self.proc.stdin.flush()
        return {n["id"] for n in json.loads(self.proc.stdout.readline())["notes"]}

    def quit(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        self.proc.wait(10)


def add_note(document):
    with open(document, "rb") as fh:
        doc = json.loads(fh.read())
    note_id = str(uuid.uuid4())
    now = time.time()
    doc["notes"].insert(0, {"id": note_id.upper(), "body": f"remote {note_id[:8]}",
                            "createdAt": stamp(now), "lastEditedAt": stamp(now),
                            "isPinned": False})
    data = json.dumps(doc, indent=2, sort_keys=True).encode()
    t0 = time.monotonic()
    st_pair.atomic_write(document, data)
    return note_id, t0


def wait_for(driver, note_id, timeout=30):
    while True:
        if note_id in driver.ids():
            return time.monotonic()
        if time.monotonic() > timeout:
            raise TimeoutError(note_id)
        time.sleep(0.001)


def home(root, sync):
    data = os.path.join(root, "data")
    os.makedirs(os.path.join(data, "Cardwick"), exist_ok=True)
    os.symlink(sync, os.path.join(data, "Cardwick", "Sync"))
    return data


def report(name, times):
    t = sorted(times)
    q = statistics.quantiles(t, n=4)
    print(f"{name:10s} n={len(t)}  median {statistics.median(t) * 1000:7.1f} ms  "
          f"min {t[0] * 1000:.1f}  quartiles {q[0] * 1000:.1f}-{q[2] * 1000:.1f}  "
          f"max {t[-1] * 1000:.1f}  stdev {statistics.stdev(t) * 1000:.1f}")


def measure(driver_path, rounds):
    base = tempfile.mkdtemp(prefix="cardwick-bench-")
    # Another process replacing the document.
    sync = os.path.join(base, "local", "Sync")
    os.makedirs(os.path.join(sync, "Documents"))
    store = Driver(driver_path, home(os.path.join(base, "local"), sync))
    document = os.path.join(sync, "Documents", "notes.json")
    times = []
    for _ in range(rounds):
        time.sleep(0.6)          # past the store's own delayed save
        note_id, t0 = add_note(document)
        times.append(wait_for(store, note_id, time.monotonic() + 30) - t0)
    store.quit()
    report("replace", times)

    pair = st_pair.StPair(os.path.join(base, "pair"), ignore_app_temps=False)
    pair.setup()
    pair.start()
    try:
        pair.wait_ready()
        a = Driver(driver_path, home(pair.a.root, pair.a.sync))
        st_pair.wait_until(lambda: pair.b.read("Documents/notes.json") is not None, 60)
        b = Driver(driver_path, home(pair.b.root, pair.b.sync))
        pair.in_step()
        times = []
        for _ in range(rounds):
            time.sleep(1.5)      # the previous round's write-backs have settled
            note_id, t0 = add_note(pair.a.path("Documents/notes.json"))
            times.append(wait_for(b, note_id, time.monotonic() + 60) - t0)
        a.quit()
        b.quit()
        report("syncthing", times)
    finally:
        pair.stop()


if __name__ == "__main__":
    measure(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 20)
