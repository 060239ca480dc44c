#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What the Python layer costs: orvane's sign() and verify() against the C++ Signature in the same run,
and its JWTs against the C++ Sign and PyJWT.

Runs the C++ benchmark (bench/, Google Benchmark) for Sign and Verify of a 32-byte message, then the
same calls through the Python package, and prints throughput ratios (1.0 = as fast as C++; medians of
5 repetitions), and the throughput of 4 threads calling sign() over that of one thread. The library's
public-key dump goes to /dev/null in both.

JWTs (a token with "sub", "aud", "iat" and "exp"): sign_jwt() against the C++ Sign of a 32-byte
message (a JWT costs one signature), and verify_jwt() with the key material (kid) and with a
PublicKey against PyJWT's jwt.decode() with a loaded public key (python3-jwt; left out without it).
The calls compared run in turns, repetition by repetition (for sign_jwt, with runs of the C++
benchmark), so that both see the same load on a shared machine. sign_jwt_batch(), verify_jwt_batch(),
sign_jws_batch() and verify_jws_batch() of 64 tokens, per token, against the C++ loaded-key limits of
a batch of 64 (Batch/SignBatch/limit/64, Batch/VerifyBatch/limit/64), in turns with runs of them.

    ORVANE_LIBRARY=build/default/python/lib/liborvane.so.1 PYTHONPATH=python/src \\
        /usr/bin/python3 python/bench.py --cpp-bench build/default/bench/orvane_bench
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, Iterator, Sequence

import orvane

REPETITIONS = 5
MESSAGE = bytes(range(32))
ROOT = pathlib.Path(__file__).resolve().parents[1]


@contextlib.contextmanager
def dump_to_null() -> Iterator[None]:
    """Points file descriptor 1, where the library writes its dump, at /dev/null."""
    sys.stdout.flush()
    orvane.flush_dump()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        yield
    finally:
        orvane.flush_dump()
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


def seconds_per_call(call: Callable[[], object], seconds: float) -> float:
    """The median, over REPETITIONS runs of about `seconds` each, of the time of one call."""
    call()
    start = time.perf_counter()
    count = 0
    while time.perf_counter() - start < 0.05:
        call()
        count += 1
    per_run = max(1, int(count * seconds / 0.05))
    times = []
    for _ in range(REPETITIONS):
        start = time.perf_counter()
        for _ in range(per_run):
            call()
        times.append((time.perf_counter() - start) / per_run)
    return statistics.median(times)


def seconds_per_call_in_turns(calls: Sequence[Callable[[], object]], seconds: float) -> list[float]:
    """For each call, the median over REPETITIONS runs of the time of one call; the calls run in turns."""
    counts = []
    for call in calls:
        call()
        start = time.perf_counter()
        count = 0
        while time.perf_counter() - start < 0.05:
            call()
            count += 1
        counts.append(max(1, int(count * seconds / 0.05)))
    times: list[list[float]] = [[] for _ in calls]
    for _ in range(REPETITIONS):
        for index, call in enumerate(calls):
            start = time.perf_counter()
            for _ in range(counts[index]):
                call()
            times[index].append((time.perf_counter() - start) / counts[index])
    return [statistics.median(each) for each in times]


def jwt_rows(signer: orvane.Signature, bench: pathlib.Path, seconds: float) -> list[tuple[str, float, float, float]]:
    """(name, reference us, ours us, reference / ours) for sign_jwt and verify_jwt.

    sign_jwt() runs in turns with runs of the C++ benchmark's Sign, one of each per repetition.
    """
    claims = {"sub": "bench", "aud": "bench"}
    token = signer.sign_jwt(claims, 1, expires_in=3600)
    public = orvane.PublicKey.from_jwk(signer.jwk(1) or {})
    cpp_sign, sign_jwt = [], []
    for _ in range(REPETITIONS):
        cpp_sign.append(cpp_sign_seconds_once(bench, seconds))
        (one,) = seconds_per_call_in_turns([lambda: signer.sign_jwt(claims, 1, expires_in=3600)], seconds)
        sign_jwt.append(one)
    reference, ours = statistics.median(cpp_sign), statistics.median(sign_jwt)
    rows = [("sign_jwt() / C++ Sign, in turns", reference, ours, reference / ours)]
    try:
        import jwt
        from cryptography.hazmat.primitives.serialization import load_pem_public_key
    except ImportError:
        print("verify_jwt(): python3-jwt is not installed; PyJWT's row left out", file=sys.stderr)
        return rows
    loaded = load_pem_public_key(public.pem().encode())
    pyjwt, material, on_key = seconds_per_call_in_turns(
        [lambda: jwt.decode(token, key=loaded, algorithms=["RS256"], audience="bench"),
         lambda: signer.verify_jwt(token, audience="bench"),
         lambda: public.verify_jwt(token, audience="bench")], seconds)
    rows.append(("verify_jwt(), material / PyJWT", pyjwt, material, pyjwt / material))
    rows.append(("verify_jwt(), PublicKey / PyJWT", pyjwt, on_key, pyjwt / on_key))
    return rows


BATCH = 64


def batch_rows(signer: orvane.Signature, bench: pathlib.Path, seconds: float) -> list[tuple[str, float, float, float]]:
    """(name, reference us, ours us, reference / ours) per token for sign_jwt_batch(),
    verify_jwt_batch(), sign_jws_batch() and verify_jws_batch() of 64 tokens, against the C++
    benchmark's loaded-key limits of 64 32-byte messages (sign and check; verify), run in turns with
    them."""
    claims_list = [{"sub": f"bench {i}", "aud": "bench"} for i in range(BATCH)]
    tokens = signer.sign_jwt_batch(claims_list, 1, expires_in=3600)
    payloads = [json.dumps(claims).encode() for claims in claims_list]
    jws_tokens = signer.sign_jws_batch(payloads, 1) or []
    calls = {
        "sign_jwt_batch(64) / limit": ("SignBatch", lambda: signer.sign_jwt_batch(claims_list, 1, expires_in=3600)),
        "verify_jwt_batch(64) / limit": ("VerifyBatch", lambda: signer.verify_jwt_batch(tokens, audience="bench")),
        "sign_jws_batch(64) / limit": ("SignBatch", lambda: signer.sign_jws_batch(payloads, 1)),
        "verify_jws_batch(64) / limit": ("VerifyBatch", lambda: signer.verify_jws_batch(jws_tokens)),
    }
    limits: dict[str, list[float]] = {"SignBatch": [], "VerifyBatch": []}
    ours: dict[str, list[float]] = {name: [] for name in calls}
    for _ in range(REPETITIONS):
        for limit, value in cpp_batch_limit_seconds_once(bench, seconds).items():
            limits[limit].append(value)
        times = seconds_per_call_in_turns([call for _, call in calls.values()], seconds)
        for name, time_per_batch in zip(calls, times):
            ours[name].append(time_per_batch / BATCH)
    rows = []
    for name, (limit, _) in calls.items():
        reference = statistics.median(limits[limit])
        rows.append((name, reference, statistics.median(ours[name]), reference / statistics.median(ours[name])))
    return rows


def cpp_batch_limit_seconds_once(bench: pathlib.Path, seconds: float) -> dict[str, float]:
    """Seconds per message of one run of the C++ loaded-key limits of a batch of 64."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [bench, f"--benchmark_filter=^Batch/(SignBatch|VerifyBatch)/limit/{BATCH}/", "--benchmark_repetitions=1",
             f"--benchmark_min_time={seconds}", f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs = json.load(open(out.name))["benchmarks"]
    assert all(run["time_unit"] == "us" for run in runs)
    return {run["run_name"].split("/")[1]: float(run["real_time"]) * 1e-6 / BATCH for run in runs}


def threaded_throughput(threads: int, seconds: float) -> float:
    """Calls of sign() per second with `threads` threads signing at once (median of REPETITIONS runs)."""
    rates = []
    for _ in range(REPETITIONS):
        counts = [0] * threads
        barrier = threading.Barrier(threads + 1)
        stop = threading.Event()

        def work(index: int) -> None:
            signer = orvane.Signature()
            barrier.wait()
            while not stop.is_set():
                signer.sign(MESSAGE, 1)
                counts[index] += 1

        workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
        for worker in workers:
            worker.start()
        barrier.wait()
        start = time.perf_counter()
        time.sleep(seconds)
        stop.set()
        for worker in workers:
            worker.join()
        rates.append(sum(counts) / (time.perf_counter() - start))
    return statistics.median(rates)


def cpp_seconds(bench: pathlib.Path) -> dict[str, float]:
    """Seconds per call of the C++ Sign and Verify of a 32-byte message, medians of REPETITIONS."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [bench, "--benchmark_filter=^(Sign|Verify)/orvane/32B/", f"--benchmark_repetitions={REPETITIONS}",
             f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = json.load(open(out.name))
    result = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            assert run["time_unit"] == "us"
            result[run["run_name"].split("/")[0]] = run["real_time"] * 1e-6
    return result


def cpp_sign_seconds_once(bench: pathlib.Path, seconds: float) -> float:
    """Seconds per call of one run of about `seconds` of the C++ Sign of a 32-byte message."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [bench, "--benchmark_filter=^Sign/orvane/32B/", "--benchmark_repetitions=1",
             f"--benchmark_min_time={seconds}", f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        (run,) = json.load(open(out.name))["benchmarks"]
    assert run["time_unit"] == "us"
    return float(run["real_time"]) * 1e-6


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp-bench", type=pathlib.Path, default=ROOT / "build/default/bench/orvane_bench",
                        help="the C++ benchmark binary (make bench builds it)")
    parser.add_argument("--seconds", type=float, default=0.5, help="length of one repetition")
    arguments = parser.parse_args()

    data = ROOT / "tests" / "data"
    orvane.set_key_material(orvane.KeyMaterial.wrap((data / "test_only_rsa2048_key1.pem").read_bytes(),
                                                    (data / "test_only_rsa2048_key2.pem").read_bytes()))
    signer = orvane.Signature()
    cpp = cpp_seconds(arguments.cpp_bench)
    with dump_to_null():
        signature = signer.sign(MESSAGE, 1)
        python_sign = seconds_per_call(lambda: signer.sign(MESSAGE, 1), arguments.seconds)
        python_verify = seconds_per_call(lambda: signer.verify(MESSAGE, signature, 1), arguments.seconds)
        one = threaded_throughput(1, arguments.seconds)
        four = threaded_throughput(4, arguments.seconds)
        jwts = jwt_rows(signer, arguments.cpp_bench, arguments.seconds)
        batches = batch_rows(signer, arguments.cpp_bench, arguments.seconds)

    print(f"{'32-byte message':16}{'C++ us':>10}{'Python us':>12}{'C++/Python':>13}{'target':>9}")
    for name, ours, target in (("Sign", python_sign, 0.95), ("Verify", python_verify, 0.8)):
        print(f"{name:16}{cpp[name] * 1e6:10.1f}{ours * 1e6:12.1f}{cpp[name] / ours:13.3f}{target:>9}")
    print(f"sign(), 4 threads over one thread: {four / one:.2f} (target 3; {os.cpu_count()} cores)")
    print()
    print(f"{'JWT, one token':34}{'reference us':>14}{'ours us':>10}{'ratio':>8}{'target':>8}")
    for name, reference, ours, ratio in jwts:
        target = 0.95 if name.startswith("sign") else 1.1
        print(f"{name:34}{reference * 1e6:14.1f}{ours * 1e6:10.1f}{ratio:8.3f}{target:>8}")
    print()
    print(f"{'JWS and JWT batches, per token':34}{'limit us':>14}{'ours us':>10}{'ratio':>8}{'target':>8}")
    for name, reference, ours, ratio in batches:
        target = "0.95" if name.startswith("sign") else "-"
        print(f"{name:34}{reference * 1e6:14.1f}{ours * 1e6:10.1f}{ratio:8.3f}{target:>8}")


if __name__ == "__main__":
    main()
