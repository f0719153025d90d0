ardour {
	["type"]    = "dsp",
	name        = "Talk Generator",
	category    = "Utility",
	license     = "MIT",
	author      = "Sorvolith",
	description = [[Speech-like test signal on every channel, whether or not the transport rolls: noise through
a gentle low-pass, shaped by a syllable-rate envelope (3 to 4.2 per second) with a pause of 0.3 s in every
second, about -20 dBFS while talking. The seed sets the syllable rate and phase, so tracks differ; Silent
gives digital silence instead.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Seed", min = 0, max = 9, default = 1, integer = true },
		{ ["type"] = "input", name = "Silent", min = 0, max = 1, default = 0, integer = true } }
end

local rate = 48000
local t = 0
local lp = 0
local state = 1

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local seed = math.floor (CtrlPorts:array ()[1] + 0.5)
	local level = CtrlPorts:array ()[2] > 0.5 and 0 or 0.3
	if state == 1 then state = 12345 + 7919 * seed end
	local syllable_hz = 3.0 + 0.3 * (seed % 5)
	local phase = 0.1 * (seed % 7)
	local out = outs[1]:array ()
	for i = 1, n_samples do
		local s = t / rate
		local syl = math.max (0, math.sin (2 * math.pi * syllable_hz * s))
		local phrase = ((s + phase) % 1.0) < 0.7 and 1.0 or 0.02
		state = (state * 1103515245 + 12345) % 2147483648
		local u = state / 1073741824 - 1
		lp = lp + (u - lp) * 0.3
		out[i] = level * syl * phrase * lp
		t = t + 1
	end
	if t > 3600 * rate then t = 0 end
	for c = 2, #outs do ARDOUR.DSP.copy_vector (outs[c], outs[1], n_samples) end
end
