#!/usr/bin/env python3
"""Two homes, each with its own Sync folder kept in step by its own Syncthing
instance on loopback, and a running store in each (tests/storage/store_driver).

Edits of different notes, of the same note, a delete against an edit, and a
burst on both sides at once; after each, once the engine settles: both
documents hold the same notes as both stores, nothing typed is lost,
deletions win as the merge says, and no conflict copy or temporary is left.

  sync_pair_test.py STORE_DRIVER [WORK_FOLDER]
Exit 77 (skipped) only when syncthing is not installed.
"""
import json, os, shutil, signal, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import st_pair  # noqa: E402

SKIP = 77
DOC = "Documents/notes.json"


class Store:
    """One store_driver process on one side's Sync folder."""

    def __init__(self, driver, side, root):
        self.name = side.name
        self.data = os.path.join(root, "cardwick-data")
        os.makedirs(os.path.join(self.data, "Cardwick"), exist_ok=True)
        # A link to the synced folder, as a user would set it up.
        os.symlink(side.sync, os.path.join(self.data, "Cardwick", "Sync"))
        self.log = open(os.path.join(root, "store.log"), "ab")
        self.proc = subprocess.Popen([driver, self.data], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     env=dict(os.environ, QT_LOGGING_RULES="cardwick.*=true"))
        self.lock = threading.Lock()
        ready = self.proc.stdout.readline().strip()
        if ready != "ready sync":
            raise RuntimeError(f"store {self.name} did not start on the Sync folder: {ready!r}")

    def ask(self, line):
        with self.lock:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            reply = self.proc.stdout.readline().strip()
        if not reply.startswith(("ok", "{")):
            raise RuntimeError(f"store {self.name}: {line!r} -> {reply!r}")
        return reply

    def new(self, text):
        return self.ask("new " + text).split()[1]

    def edit(self, note_id, text):
        self.ask(f"edit {note_id} {text}")

    def delete(self, note_id):
        self.ask(f"delete {note_id}")

    def dump(self):
        return json.loads(self.ask("dump"))

    def notes(self):
        return {n["id"]: n["body"] for n in self.dump()["notes"]}

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.ask("quit")
            except (RuntimeError, BrokenPipeError):
                pass
            self.proc.wait(10)
        self.log.close()


def document_notes(side):
    raw = side.read(DOC)
    if raw is None:
        return None
    try:
        return {n["id"].lower(): n["body"] for n in json.loads(raw)["notes"]}
    except (ValueError, KeyError):
        return None


def leftovers(side):
    """Conflict copies, and the program's temporaries (Syncthing's own are its business)."""
    return [n for n in side.listing()
            if not (n.startswith(".syncthing.") and n.endswith(".tmp")) and
            ("conflict" in n or n.startswith(("~syncthing~notes.json.", ".notes.json.")))]


def settle(pair, stores, expected, what, timeout=120):
    """Waits until both stores and both documents hold exactly `expected`."""
    last = {}
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        held = [s.dump() for s in stores]
        last = {
            "stores": [{n["id"]: n["body"] for n in h["notes"]} for h in held],
            "documents": [document_notes(s) for s in pair.sides()],
            "leftovers": [leftovers(s) for s in pair.sides()],
            "pending": [h["pending"] for h in held],
            "health": [(h["fine"], h["reason"]) for h in held],
        }
        # Syncthing's own bookkeeping is left out: after a conflict copy it
        # may keep asking for a copy that is merged and gone already.
        if (all(n == expected for n in last["stores"]) and
                all(d == expected for d in last["documents"]) and
                not any(last["leftovers"]) and not any(last["pending"])):
            took = time.monotonic() - t0
            print(f"  {what}: settled after {took:.1f}s")
            return
        time.sleep(0.5)
    raise AssertionError(f"{what}: did not settle on {expected}\nlast seen: "
                         f"{json.dumps(last, indent=1)}")


def paused(pair, flag):
    """Parts the two machines by stopping B's engine (a paused folder or
    device still let changes through here), or brings it back and waits
    until the two are connected again."""
    side = pair.b
    if flag:
        side.proc.send_signal(signal.SIGTERM)
        side.proc.wait(15)
        return
    log = open(os.path.join(side.root, "syncthing.log"), "ab")
    side.proc = subprocess.Popen(
        ["syncthing", "serve", "--no-browser", "--no-restart", "--no-upgrade",
         "--no-default-folder", "--home", side.home, "--logflags=7"],
        env=side.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    log.close()
    pair.wait_ready(timeout=90)


def holds(store, note_id, body):
    """The precondition of a step: the store holds the note as typed."""
    notes = store.notes()
    assert notes.get(note_id) == body, f"store {store.name} holds {notes.get(note_id)!r}"


def saved(stores):
    if st_pair.wait_until(lambda: not any(s.dump()["pending"] for s in stores), 30) is None:
        raise AssertionError("a delayed save never ran")


def run(driver, base):
    # The program's temporaries must stay out of the other machine by their
    # names alone: no .stignore for them here.
    pair = st_pair.StPair(base, ignore_app_temps=False)
    pair.setup()
    pair.start()
    stores = []
    try:
        print(f"pair ready after {pair.wait_ready():.1f}s")
        a = Store(driver, pair.a, pair.a.root)
        stores.append(a)
        # B starts once A's first document has reached it, as a second
        # machine joining would: it finds the welcome note and seeds none.
        if st_pair.wait_until(lambda: pair.b.read(DOC) is not None, 60) is None:
            raise AssertionError("A's first document never reached B")
        b = Store(driver, pair.b, pair.b.root)
        stores.append(b)
        expected = dict(a.notes())
        settle(pair, stores, expected, "start")

        # Different notes on each side.
        alpha = a.new("alpha typed on A")
        beta = b.new("beta typed on B")
        expected.update({alpha: "alpha typed on A", beta: "beta typed on B"})
        settle(pair, stores, expected, "different notes")

        # The same note on both sides while they cannot see each other:
        # the later edit wins everywhere, through Syncthing's conflict copy.
        paused(pair, True)
        a.edit(alpha, "alpha edited on A")
        time.sleep(2.1)   # whole seconds in the file: make the order plain
        b.edit(alpha, "alpha edited on B later")
        holds(a, alpha, "alpha edited on A")
        holds(b, alpha, "alpha edited on B later")
        saved(stores)
        paused(pair, False)
        expected[alpha] = "alpha edited on B later"
        settle(pair, stores, expected, "same note")

        # A delete on one side against an edit on the other: the later act wins.
        gamma = a.new("gamma")
        delta = a.new("delta")
        expected.update({gamma: "gamma", delta: "delta"})
        settle(pair, stores, expected, "two more notes")
        paused(pair, True)
        a.delete(gamma)           # deleted first ...
        b.edit(delta, "delta edited on B")   # ... edited first
        time.sleep(2.1)
        b.edit(gamma, "gamma edited on B after the delete")
        a.delete(delta)
        holds(b, gamma, "gamma edited on B after the delete")
        holds(b, delta, "delta edited on B")
        saved(stores)
        paused(pair, False)
        expected[gamma] = "gamma edited on B after the delete"
        del expected[delta]
        settle(pair, stores, expected, "delete against edit")

        # A burst on both sides at once, connected: the engine makes
        # conflict copies; every note typed on either side must survive.
        # (Each side edits notes of its own here: two edits of one note in
        # the same second are the merge's tie, which the paused case above
        # keeps apart.)
        def burst(store, tag, shared, out):
            for i in range(12):
                text = f"burst {tag} {i}"
                note_id = store.new(text)
                out[note_id] = text
                if i % 3 == 2:
                    out[note_id] = text + " edited"
                    store.edit(note_id, out[note_id])
                    out[shared] = f"{tag} edited in the burst {i}"
                    store.edit(shared, out[shared])
                time.sleep(0.15)
        made_a, made_b = {}, {}
        threads = [threading.Thread(target=burst, args=(a, "A", beta, made_a)),
                   threading.Thread(target=burst, args=(b, "B", alpha, made_b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        expected.update(made_a)
        expected.update(made_b)
        settle(pair, stores, expected, "burst on both sides")
        for s in stores:
            health = s.dump()
            assert health["fine"], f"store {s.name} reports {health['reason']!r}"
        copies = 0
        for s in stores:
            s.log.flush()
            with open(s.log.name, errors="replace") as fh:
                copies += fh.read().count("merged and removed the conflict copy")
        # The parted rounds make copies every time; the burst may add more.
        assert copies > 0, "the engine made no conflict copy: the test did not test them"
        print(f"PASS: {len(expected)} notes in step on both machines, "
              f"{copies} conflict copies merged and removed")
    finally:
        for s in stores:
            s.quit()
        pair.stop()


def main():
    driver = os.path.abspath(sys.argv[1])
    if shutil.which("syncthing") is None:
        print("SKIP: syncthing is not installed (Debian package syncthing; scripts/deps.sh "
              "installs it)")
        return SKIP
    keep = len(sys.argv) > 2
    base = sys.argv[2] if keep else tempfile.mkdtemp(prefix="cardwick-sync-")
    os.makedirs(base, exist_ok=True)
    try:
        run(driver, base)
    except Exception:
        print(f"logs are kept in {base}")
        raise
    if not keep:
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
