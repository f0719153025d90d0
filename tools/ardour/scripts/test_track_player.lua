ardour {
	["type"]    = "dsp",
	name        = "Test Track Player",
	category    = "Utility",
	license     = "MIT",
	author      = "Sorvolith",
	description = [[Plays the mono samples that the session script put into its shared memory, on every
channel, from the transport position while the transport rolls; silence otherwise. Shared memory: int 0 = number
of samples, floats from word 1 on, room for MAX_SECONDS.]]
}

local MAX_SECONDS = 15

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

local pos = 0
local rolling = false

-- The memory is sized here, once, and never again while the processor runs: the session script
-- only writes samples into it and then publishes their count.
function dsp_init (rate)
	self:shmem ():allocate (1 + MAX_SECONDS * rate)
	self:shmem ():clear ()
	self:shmem ():atomic_set_int (0, 0)
end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	local out = outs[1]
	local len = shm:atomic_get_int (0)
	for c = 2, #outs do ARDOUR.DSP.memset (outs[c], 0, n_samples) end
	local now_rolling = Session:transport_rolling ()
	if now_rolling and not rolling then pos = Session:transport_sample () end
	rolling = now_rolling
	if not rolling or len <= 0 or pos >= len or pos < 0 then
		ARDOUR.DSP.memset (out, 0, n_samples)
	else
		local k = math.min (n_samples, len - pos)
		ARDOUR.DSP.copy_vector (out, shm:to_float (1 + pos), k)
		if k < n_samples then ARDOUR.DSP.memset (out:offset (k), 0, n_samples - k) end
	end
	for c = 2, #outs do ARDOUR.DSP.copy_vector (outs[c], out, n_samples) end
	if rolling then pos = pos + n_samples end
end
