"""SIMUS echoes for the simulated channel-data stream.

The stream runs this script once in its interpreter, after importing valdoran,
pymust and numpy, and then evaluates, once per frame acquisition,

    simulate(delays_image, receive_aperture_indices, scatterers,
             scatterer_offsets, c, fs, cycles, f0, N, pitch, radius,
             receive_start_times)

with
    delays_image              image set of one N x E image (float64): the
                              transmit delay (s) of element x in event y, -1
                              for elements outside the transmit aperture
    receive_aperture_indices  image set of one 2 x E image (int32): the first
                              and last receive element of event y
    scatterers                point cloud of the phantom (mm), weights 1
    scatterer_offsets         point cloud of the phantom's displacement (mm)
                              at each event's start
    c                         speed of sound (mm/s)
    fs                        receive sampling frequency (Hz)
    cycles                    transmit pulse length (cycles)
    f0                        transmit pulse frequency (Hz)
    N                         element count
    pitch                     element pitch (mm)
    radius                    radius of curvature (m), np.inf for a linear
                              array
    receive_start_times       image set of one 1 x E image (float64): the
                              time (s) after the event's time zero at which
                              event y's record starts (none: at time zero)

and takes the result, an image set of one image whose axes are (events,
samples, channels): the echoes of every event as the receive channels of the
frame record them, sample n at the event's receive start time + n / fs. SIMUS
places each echo centred on its round-trip time.
"""

import math

import numpy as np
import pymust
import valdoran


def _channels(image_set):
    """The pixels of the set's only image as a 2-D array (height, width)."""
    return np.asarray(image_set[0])[0, :, :, 0]


def _parameters(c, f0, cycles, elements, pitch, radius, fs):
    param = pymust.utils.Param()
    param.fc = float(f0)
    param.c = float(c) / 1000.0
    param.pitch = float(pitch) / 1000.0
    # The acquisition model knows no kerf: elements as wide as the pitch.
    param.width = param.pitch
    param.Nelements = int(elements)
    param.radius = float(radius)
    param.TXnow = float(cycles)
    param.fs = float(fs)
    return param


def _depth_offset(param):
    """The model counts depth from the array's apex, SIMUS from its chord."""
    if math.isinf(param.radius):
        return 0.0
    half_angle = math.asin(param.pitch / 2.0 / param.radius) * (param.Nelements - 1)
    chord = 2.0 * param.radius * math.sin(half_angle)
    apothem = math.sqrt(param.radius ** 2 - chord ** 2 / 4.0)
    return param.radius - apothem


# The most samples a frame of the stream holds (its largest image side):
# echoes beyond are cut off anyway.
_MAXIMUM_SAMPLES = 16384


def _event_echoes(param, positions, weights, delays, start_time, oversampling):
    """RF (samples at the simulation rate, elements) of one event, sample 0
    at the event's receive start time."""
    active = delays != -1.0
    if not active.any() or len(weights) == 0:
        return np.zeros((1, param.Nelements))
    # SIMUS wants delays from 0 up; the earliest element fires at `first`.
    first = float(delays[active].min())
    # Simulation sample n lies at the event's time n / rate + first, that is
    # at sample n + start of the record.
    start = (first - start_time) * param.fs
    if not math.isfinite(start):
        raise ValueError("an event's record starts at %r s after its time zero, its first element fires at %r s: "
                         "no sample of the record" % (start_time, first))
    start = int(round(start))
    if start >= _MAXIMUM_SAMPLES * oversampling:
        # Every echo comes after the longest record there can be.
        return np.zeros((1, param.Nelements))
    shifted = np.where(active, delays - first, 0.0).reshape(1, -1)
    param.TXapodization = active.astype(np.float64).reshape(1, -1)
    rf, _ = pymust.simus(positions[:, 0], positions[:, 1], weights, shifted, param)
    if start >= 0:
        return np.vstack([np.zeros((start, rf.shape[1])), rf])
    return rf[-start:] if -start < rf.shape[0] else np.zeros((1, rf.shape[1]))


def simulate(delays_image, receive_aperture_indices, scatterers, scatterer_offsets,
             c, fs, cycles, f0, elements, pitch, radius, receive_start_times=None):
    delays = _channels(delays_image)
    receive = _channels(receive_aperture_indices)
    events = delays.shape[0]
    starts = (_channels(receive_start_times)[:, 0] if receive_start_times is not None
              else np.zeros(events))
    points = np.asarray(scatterers.points, dtype=np.float64)
    weights = np.asarray(scatterers.weights if scatterers.weights is not None else np.ones(len(points)),
                         dtype=np.float64)
    offsets = np.asarray(scatterer_offsets.points, dtype=np.float64)

    # SIMUS needs at least four samples per period: simulate at a multiple of
    # the sampling frequency and keep every so many samples.
    oversampling = max(1, int(math.ceil(4.0 * f0 / fs)))
    param = _parameters(c, f0, cycles, elements, pitch, radius, fs * oversampling)
    depth_offset = _depth_offset(param)

    channels = int(receive[0, 1] - receive[0, 0] + 1)
    echoes = []
    for k in range(events):
        moved = (points + offsets[k]) / 1000.0
        # The model's depth axis is y; SIMUS's is z.
        positions = np.column_stack([moved[:, 0], moved[:, 1] + depth_offset])
        rf = _event_echoes(param, positions, weights, delays[k], float(starts[k]), oversampling)[::oversampling]
        first = int(receive[k, 0])
        event = np.zeros((rf.shape[0], channels))
        available = rf[:, max(first, 0):min(first + channels, param.Nelements)]
        start = max(-first, 0)
        event[:, start:start + available.shape[1]] = available
        echoes.append(event)

    samples = max(e.shape[0] for e in echoes) if echoes else 1
    result = np.zeros((events, samples, channels), dtype=np.float32)
    for k, event in enumerate(echoes):
        result[k, :event.shape[0]] = event
    return valdoran.SharedImageSet([result])
