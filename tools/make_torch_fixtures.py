#!/usr/bin/env python3
"""Writes the PyTorch reference fixtures of the model core's tests into tests/data/.

The convolutions and a small WaveNet are computed here with PyTorch (in double precision, from
weights and inputs that are exact single-precision values), so the C++ tests compare against an outside
implementation without needing PyTorch themselves. Run it again only when a fixture should change:

    /usr/bin/python3 tools/make_torch_fixtures.py   # Debian's interpreter, with python3-torch

Weight order of the model file: every convolution contributes its weight tensor flattened as
(out_channels, in_channels / groups, taps) in C order, which is the grouped order of the model
format (group, output channel, input channel, oldest tap first), then its bias.
"""

import argparse
import json
import os

import torch
import torch.nn.functional as F

torch.set_default_dtype(torch.float64)


def f32(t):
    """Rounds a tensor to multiples of 1/64: exact in single precision and short in the fixture."""
    return torch.round(t * 64) / 64


def rows(t):
    """A (channels, frames) tensor as a list of rows of plain floats."""
    return [[float(v) for v in row] for row in t]


def rounded_rows(t):
    return [[float(f"{float(v):.9g}") for v in row] for row in t]


class CausalConv:
    """A grouped dilated causal convolution whose taps see the past only (zeros before frame 0)."""

    def __init__(self, gen, in_channels, out_channels, kernel_size, dilation=1, bias=True, groups=1, scale=0.5):
        module = torch.nn.Conv1d(in_channels, out_channels, kernel_size, dilation=dilation, groups=groups, bias=bias)
        with torch.no_grad():
            module.weight.copy_(f32((torch.rand(module.weight.shape, generator=gen) * 2 - 1) * scale))
            if bias:
                module.bias.copy_(f32((torch.rand(module.bias.shape, generator=gen) * 2 - 1) * scale))
        self.module = module.double()
        self.pad = (kernel_size - 1) * dilation

    def __call__(self, x):
        # x: (channels, frames)
        with torch.no_grad():
            return self.module(F.pad(x.unsqueeze(0), (self.pad, 0))).squeeze(0)

    def weights(self):
        values = [float(v) for v in self.module.weight.detach().flatten()]
        if self.module.bias is not None:
            values += [float(v) for v in self.module.bias.detach()]
        return values


def conv_fixture(gen):
    cases = []
    shapes = [
        # in, out, taps, dilation, groups, bias
        (4, 6, 3, 2, 2, True),
        (3, 3, 2, 4, 3, True),  # depthwise
        (2, 5, 1, 1, 1, False),  # a 1x1 without bias
        (4, 4, 1, 1, 2, True),  # a grouped 1x1
        (2, 3, 5, 3, 1, True),
    ]
    frames = 12
    for in_channels, out_channels, taps, dilation, groups, bias in shapes:
        conv = CausalConv(gen, in_channels, out_channels, taps, dilation, bias, groups)
        x = f32(torch.rand((in_channels, frames), generator=gen) * 2 - 1)
        cases.append(
            {
                "in_channels": in_channels,
                "out_channels": out_channels,
                "kernel_size": taps,
                "dilation": dilation,
                "groups": groups,
                "bias": bias,
                "weights": conv.weights(),
                "input": rows(x),
                "output": rounded_rows(conv(x)),
            }
        )
    return {"cases": cases}


class FiLM:
    def __init__(self, gen, condition_size, channels, shift):
        self.conv = CausalConv(gen, condition_size, 2 * channels if shift else channels, 1)
        self.channels = channels
        self.shift = shift

    def __call__(self, signal, condition):
        p = self.conv(condition)
        out = p[: self.channels] * signal
        if self.shift:
            out = out + p[self.channels :]
        return out


class Layer:
    """One layer with the pieces the fixture exercises: gating or blending, a head 1x1 and two
    modulations (after the conv, with shift; after the activation, without)."""

    def __init__(self, gen, channels, bottleneck, condition_size, taps, dilation, gating, head1x1_out):
        rows = 2 * bottleneck if gating != "none" else bottleneck
        self.gating = gating
        self.bottleneck = bottleneck
        self.conv = CausalConv(gen, channels, rows, taps, dilation)
        self.mixin = CausalConv(gen, condition_size, rows, 1, bias=False)
        self.layer1x1 = CausalConv(gen, bottleneck, channels, 1)
        self.head1x1 = CausalConv(gen, bottleneck, head1x1_out, 1) if head1x1_out else None
        self.conv_post_film = FiLM(gen, condition_size, rows, shift=True)
        self.activation_post_film = FiLM(gen, condition_size, bottleneck, shift=False)

    def weights(self):
        w = self.conv.weights() + self.mixin.weights() + self.layer1x1.weights()
        if self.head1x1:
            w += self.head1x1.weights()
        return w + self.conv_post_film.conv.weights() + self.activation_post_film.conv.weights()

    def __call__(self, x, c):
        z = self.conv_post_film(self.conv(x), c) + self.mixin(c)
        if self.gating == "gated":
            h = torch.tanh(z[: self.bottleneck]) * torch.sigmoid(z[self.bottleneck :])
        elif self.gating == "blended":
            a = z[: self.bottleneck]
            alpha = torch.sigmoid(z[self.bottleneck :])
            h = (1 - alpha) * a + alpha * torch.tanh(a)
        else:
            h = torch.tanh(z)
        h = self.activation_post_film(h, c)
        head = self.head1x1(h) if self.head1x1 else h
        return x + self.layer1x1(h), head


def wavenet_fixture(gen):
    frames = 48
    # Two layer arrays; the second's head input is the first's head output.
    arrays = [
        {"input_size": 1, "channels": 3, "bottleneck": 2, "kernel_sizes": [2, 3], "dilations": [1, 2],
         "gating_mode": ["gated", "blended"], "head1x1_out": 2, "head_size": 2, "head_kernel_size": 2},
        {"input_size": 3, "channels": 2, "bottleneck": 2, "kernel_sizes": [2], "dilations": [3],
         "gating_mode": ["none"], "head1x1_out": 0, "head_size": 1, "head_kernel_size": 1},
    ]
    weights = []
    built = []
    for a in arrays:
        rechannel = CausalConv(gen, a["input_size"], a["channels"], 1, bias=False)
        layers = [
            Layer(gen, a["channels"], a["bottleneck"], 1, taps, dilation, gating, a["head1x1_out"])
            for taps, dilation, gating in zip(a["kernel_sizes"], a["dilations"], a["gating_mode"])
        ]
        head_rows = a["head1x1_out"] or a["bottleneck"]
        head = CausalConv(gen, head_rows, a["head_size"], a["head_kernel_size"])
        weights += rechannel.weights()
        for layer in layers:
            weights += layer.weights()
        weights += head.weights()
        built.append((rechannel, layers, head))
    post_head = CausalConv(gen, 1, 1, 3)
    weights += post_head.weights()
    head_scale = float(f32(torch.tensor(0.75)))
    weights.append(head_scale)

    x = f32(torch.rand((1, frames), generator=gen) * 2 - 1)
    layer_input, head_input = x, None
    for (rechannel, layers, head), a in zip(built, arrays):
        residual = rechannel(layer_input)
        head_sum = head_input if head_input is not None else torch.zeros((a["head1x1_out"] or a["bottleneck"], frames))
        for layer in layers:
            residual, contribution = layer(residual, x)
            head_sum = head_sum + contribution
        head_input = head(head_sum)
        layer_input = residual
    y = post_head(torch.tanh(head_scale * head_input))

    film_on = {"active": True, "shift": True, "groups": 1}
    film_scale_only = {"active": True, "shift": False, "groups": 1}
    layers_config = []
    for a in arrays:
        layers_config.append(
            {
                "input_size": a["input_size"],
                "condition_size": 1,
                "channels": a["channels"],
                "bottleneck": a["bottleneck"],
                "kernel_sizes": a["kernel_sizes"],
                "dilations": a["dilations"],
                "activation": "Tanh",
                "gating_mode": a["gating_mode"],
                "secondary_activation": "Sigmoid",
                "layer1x1": {"active": True, "groups": 1},
                "head1x1": {"active": bool(a["head1x1_out"]), "out_channels": a["head1x1_out"] or a["channels"],
                            "groups": 1},
                "head": {"out_channels": a["head_size"], "kernel_size": a["head_kernel_size"], "bias": True},
                "conv_post_film": film_on,
                "activation_post_film": film_scale_only,
            }
        )
    document = {
        "version": "0.7.0",
        "architecture": "WaveNet",
        "config": {
            "layers": layers_config,
            "head": {"channels": 1, "out_channels": 1, "kernel_sizes": [3], "activation": "Tanh"},
            "head_scale": 0.02,
        },
        "weights": weights,
        "sample_rate": 48000,
    }
    return {"document": document, "input": rows(x)[0], "output": rounded_rows(y)[0]}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(root, "tests", "data"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    gen = torch.Generator().manual_seed(20240611)
    for name, fixture in (("torch_dilated_conv.json", conv_fixture(gen)), ("torch_wavenet.json", wavenet_fixture(gen))):
        path = os.path.join(args.out, name)
        with open(path, "w") as f:
            json.dump(fixture, f, separators=(",", ":"))
            f.write("\n")
        print(f"wrote {path} ({os.path.getsize(path)} bytes)")


if __name__ == "__main__":
    main()
