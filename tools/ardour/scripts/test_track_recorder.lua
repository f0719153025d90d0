ardour {
	["type"]    = "dsp",
	name        = "Test Track Recorder",
	category    = "Utility",
	license     = "MIT",
	author      = "Sorvolith",
	description = [[Passes its input through and, while the transport rolls, keeps a copy of its first
two channels in its shared memory at the transport position, for the session script to write out.
Shared memory: int 0 = samples kept (one past the last position written), channel 1 from word 1 on,
channel 2 right after it, room for MAX_SECONDS each.]]
}

local MAX_SECONDS = 15
local capacity = 0
local pos = 0
local rolling = false

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

-- sized once, here; the session script only reads it while the transport is stopped
function dsp_init (rate)
	capacity = MAX_SECONDS * rate
	self:shmem ():allocate (1 + 2 * capacity)
	self:shmem ():clear ()
	self:shmem ():atomic_set_int (0, 0)
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
	end
	local now_rolling = Session:transport_rolling ()
	if now_rolling and not rolling then pos = Session:transport_sample () end
	rolling = now_rolling
	if not rolling then return end
	if pos >= 0 and pos < capacity then
		local shm = self:shmem ()
		local k = math.min (n_samples, capacity - pos)
		for c = 1, math.min (2, #outs) do
			ARDOUR.DSP.copy_vector (shm:to_float (1 + (c - 1) * capacity + pos), outs[c], k)
		end
		if pos + k > shm:atomic_get_int (0) then shm:atomic_set_int (0, pos + k) end
	end
	pos = pos + n_samples
end
