#!/usr/bin/env python3
"""Writes the PyTorch reference fixtures of the ConvNet and LSTM tests into tests/data/.

Each case is a model file's "config" and "weights" together with an input signal and the output
PyTorch computes for it (in double precision, from weights and inputs that are exact
single-precision values), so the C++ tests compare against an outside implementation without
needing PyTorch themselves. Run it again only when a fixture should change:

    /usr/bin/python3 tools/make_torch_fixtures_convnet_lstm.py   # Debian's interpreter, python3-torch

ConvNet: every stage is nn.Conv1d(kernel_size=2, dilation, groups), then nn.BatchNorm1d in eval
mode (or the convolution's bias), then the activation; the head is nn.Conv1d(C, out, 1). The model
has heard silence before the first sample (it is prewarmed), so the reference runs unpadded
convolutions over the input with enough leading zeros and keeps the last frames.

LSTM: nn.LSTM with the file's initial hidden and cell states, gate order i, f, g, o, then
nn.Linear. The model file holds one bias per gate row, so the reference's hidden-to-hidden bias is
zero.
"""

import argparse
import json
import os

import torch
import torch.nn.functional as F

torch.set_default_dtype(torch.float64)


def exact(t, steps=64):
    """Rounds a tensor to multiples of 1/steps: exact in single precision and short in the file."""
    return torch.round(t * steps) / steps


def uniform(gen, shape, scale):
    return exact((torch.rand(shape, generator=gen) * 2 - 1) * scale)


def values(t):
    return [float(v) for v in t.detach().flatten()]


def rows(t):
    return [[float(f"{float(v):.12g}") for v in row] for row in t]


ACTIVATIONS = {
    "Tanh": torch.tanh,
    "ReLU": torch.relu,
    "Sigmoid": torch.sigmoid,
    "Hardtanh": lambda x: torch.clamp(x, -1.0, 1.0),
    "SiLU": F.silu,
}


def activation_function(setting):
    if isinstance(setting, str):
        return ACTIVATIONS[setting]
    if setting["type"] == "LeakyReLU":
        slope = setting["negative_slope"]
        return lambda x: F.leaky_relu(x, slope)
    raise ValueError(setting)


def convnet_case(name, gen, channels, dilations, batchnorm, activation, groups, in_channels, out_channels,
                 frames):
    weights = []
    stages = []
    stage_inputs = in_channels
    for dilation in dilations:
        conv = torch.nn.Conv1d(stage_inputs, channels, 2, dilation=dilation, groups=groups, bias=not batchnorm)
        with torch.no_grad():
            conv.weight.copy_(uniform(gen, conv.weight.shape, 0.8))
            if conv.bias is not None:
                conv.bias.copy_(uniform(gen, conv.bias.shape, 0.3))
        # (out, in / groups, taps) in C order is the file's order: group, output, input, oldest tap first.
        weights += values(conv.weight)
        norm = None
        if batchnorm:
            norm = torch.nn.BatchNorm1d(channels, eps=exact(torch.tensor(0.25)).item())
            with torch.no_grad():
                norm.running_mean.copy_(uniform(gen, (channels,), 0.5))
                norm.running_var.copy_(exact(torch.rand((channels,), generator=gen) + 0.5))
                norm.weight.copy_(uniform(gen, (channels,), 1.5))
                norm.bias.copy_(uniform(gen, (channels,), 0.5))
            norm.eval()
            weights += values(norm.running_mean) + values(norm.running_var) + values(norm.weight)
            weights += values(norm.bias) + [norm.eps]
        else:
            weights += values(conv.bias)
        stages.append((conv, norm))
        stage_inputs = channels
    head = torch.nn.Conv1d(channels, out_channels, 1)
    with torch.no_grad():
        head.weight.copy_(uniform(gen, head.weight.shape, 0.7))
        head.bias.copy_(uniform(gen, head.bias.shape, 0.2))
    weights += values(head.weight) + values(head.bias)

    signal = uniform(gen, (in_channels, frames), 1.0)
    lead = 2 * sum(dilations)
    x = torch.cat([torch.zeros(in_channels, lead), signal], dim=1).unsqueeze(0)
    act = activation_function(activation)
    with torch.no_grad():
        for conv, norm in stages:
            x = conv(x)
            if norm is not None:
                x = norm(x)
            x = act(x)
        y = head(x).squeeze(0)[:, -frames:]

    config = {"channels": channels, "dilations": dilations, "batchnorm": batchnorm, "activation": activation,
              "groups": groups, "in_channels": in_channels, "out_channels": out_channels}
    return {"name": name, "config": config, "weights": weights, "input": rows(signal), "output": rows(y)}


def lstm_case(name, gen, num_layers, input_size, hidden_size, in_channels, out_channels, frames, extra=0):
    lstm = torch.nn.LSTM(input_size, hidden_size, num_layers)
    weights = []
    h0 = uniform(gen, (num_layers, 1, hidden_size), 0.5)
    c0 = uniform(gen, (num_layers, 1, hidden_size), 1.0)
    scale = 1.0 / hidden_size ** 0.5
    with torch.no_grad():
        for layer in range(num_layers):
            w_ih = getattr(lstm, f"weight_ih_l{layer}")
            w_hh = getattr(lstm, f"weight_hh_l{layer}")
            b_ih = getattr(lstm, f"bias_ih_l{layer}")
            b_hh = getattr(lstm, f"bias_hh_l{layer}")
            w_ih.copy_(uniform(gen, w_ih.shape, 2.0 * scale))
            w_hh.copy_(uniform(gen, w_hh.shape, 2.0 * scale))
            b_ih.copy_(uniform(gen, b_ih.shape, 0.5))
            b_hh.zero_()
            # Each gate row: its input weights, then its recurrent weights.
            weights += values(torch.cat([w_ih, w_hh], dim=1))
            weights += values(b_ih) + values(h0[layer, 0]) + values(c0[layer, 0])
    head = torch.nn.Linear(hidden_size, out_channels)
    with torch.no_grad():
        head.weight.copy_(uniform(gen, head.weight.shape, 1.0))
        head.bias.copy_(uniform(gen, head.bias.shape, 0.2))
    weights += values(head.weight) + values(head.bias)
    weights += [0.125] * extra  # values after the head are ignored

    signal = uniform(gen, (in_channels, frames), 1.0)
    x = torch.zeros(frames, 1, input_size)
    x[:, 0, :in_channels] = signal.t()
    with torch.no_grad():
        hidden, _ = lstm(x, (h0, c0))
        y = head(hidden[:, 0, :]).t()

    config = {"num_layers": num_layers, "input_size": input_size, "hidden_size": hidden_size,
              "in_channels": in_channels, "out_channels": out_channels}
    return {"name": name, "config": config, "weights": weights, "input": rows(signal), "output": rows(y)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--out", default=os.path.join(root, "tests", "data"))
    args = parser.parse_args()
    gen = torch.Generator().manual_seed(20240611)

    convnet = [
        convnet_case("tanh_plain", gen, 4, [1, 2, 4, 8], False, "Tanh", 1, 1, 1, 160),
        convnet_case("batchnorm_grouped_two_channels", gen, 6, [1, 3, 9], True,
                     {"type": "LeakyReLU", "negative_slope": 0.125}, 2, 2, 2, 160),
        convnet_case("batchnorm_depthwise_stages", gen, 4, [2, 5], True, "SiLU", 4, 4, 1, 120),
    ]
    lstm = [
        lstm_case("one_layer_hidden_8", gen, 1, 1, 8, 1, 1, 200),
        lstm_case("two_layers_hidden_16", gen, 2, 1, 16, 1, 1, 200),
        lstm_case("hidden_32_two_inputs_two_outputs", gen, 1, 2, 32, 2, 2, 160),
        lstm_case("hidden_5_wider_input_trailing_weights", gen, 2, 3, 5, 2, 1, 160, extra=3),
    ]
    for file_name, cases in (("torch_convnet.json", convnet), ("torch_lstm.json", lstm)):
        path = os.path.join(args.out, file_name)
        with open(path, "w") as f:
            json.dump({"cases": cases}, f, separators=(",", ":"))
            f.write("\n")
        print(f"wrote {path} ({os.path.getsize(path)} bytes)")


if __name__ == "__main__":
    main()
