# SPDX-License-Identifier: Apache-2.0
"""Signatures per second through a PKCS#11 module: PROCESSES processes at once, each with its own
module load (for p11-kit's proxy over a signing host: its own SSH connection) and session, each
signing COUNT times with CKM_SHA256_RSA_PKCS on the token LABEL once all of them are ready. Prints
the median total rate of ROUNDS rounds, in signatures per second.

    signing_host_rate.py MODULE LABEL PROCESSES COUNT ROUNDS"""

import multiprocessing
import statistics
import sys
import time

import PyKCS11

module, label = sys.argv[1], sys.argv[2]
processes, count, rounds = (int(value) for value in sys.argv[3:6])


def signer(ready, start, done):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slot = next(s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == label)
    session = lib.openSession(slot)
    key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_ID, (1,))])[0]
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)
    session.sign(key, b"warm-up", mechanism)
    ready.release()
    start.wait()
    for i in range(count):
        session.sign(key, b"build %d" % i, mechanism)
    done.release()
    session.closeSession()


def one_round():
    ready, done = multiprocessing.Semaphore(0), multiprocessing.Semaphore(0)
    start = multiprocessing.Event()
    workers = [multiprocessing.Process(target=signer, args=(ready, start, done)) for _ in range(processes)]
    for worker in workers:
        worker.start()
    for _ in workers:
        ready.acquire()
    began = time.perf_counter()
    start.set()
    for _ in workers:
        done.acquire()
    elapsed = time.perf_counter() - began
    for worker in workers:
        worker.join()
        if worker.exitcode != 0:
            sys.exit(f"a signer failed (exit status {worker.exitcode})")
    return processes * count / elapsed


multiprocessing.set_start_method("fork")
print(f"{statistics.median(one_round() for _ in range(rounds)):.1f}")
