"""What every scenario shares: the servers that can run, the CPUs for servers and for load
generators, the timings, and starting one server variant at a time."""

import sys
from contextlib import contextmanager
from dataclasses import dataclass, field

from . import harness


@dataclass
class Runner:
    ctx: object                 # servers.Ctx
    registry: object            # procs.ProcessRegistry
    servers: list               # servers that can run here
    skipped: dict               # name -> reason
    server_cpus: list
    load_cpus: list
    duration: int
    warmup: int
    repeat: int
    configs: dict = field(default_factory=dict)

    def threads_for(self, connections):
        return max(1, min(len(self.load_cpus), connections))

    @contextmanager
    def serve(self, server, variant):
        with harness.running(self.registry, server, variant, self.ctx,
                             self.server_cpus) as (launch, proc):
            if launch.config:
                self.configs[f"{server.name}-{variant}"] = launch.config
            self.configs.setdefault("command-lines", {})[f"{server.name}-{variant}"] = \
                " ".join(launch.argv)
            yield launch, proc

    def url(self, launch, path):
        return f"{launch.scheme}://127.0.0.1:{launch.port}{path}"

    def each(self, variant):
        """Servers in table order with why each one that cannot serve variant sits out."""
        for server in self.servers:
            yield server, (None if variant in server.variants
                           else f"n/a: no {variant} variant")

    def progress(self, text):
        print(f"  .. {text}", file=sys.stderr, flush=True)
