"""SIMUS simulation of the simulated channel-data stream (filled in with the stream)."""


def simulate(*args):
    raise NotImplementedError("the SIMUS simulation is not available yet")
