// The sound of the patch as the page hears it: blocks of interleaved samples from the host are
// queued and played in order; a gap (none queued) plays silence and is counted.
class QvStream extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.offset = 0;
    this.gaps = 0;
    this.port.onmessage = (e) => {
      this.channels = e.data.channels;
      this.blocks.push(e.data.samples);
      // More than a second queued: the host ran ahead of this clock; catch up.
      let queued = 0;
      for (const b of this.blocks) queued += b.length;
      while (queued / this.channels > sampleRate && this.blocks.length > 1) {
        queued -= this.blocks.shift().length;
        this.offset = 0;
      }
    };
  }
  process(inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    for (let f = 0; f < n; f++) {
      const b = this.blocks[0];
      if (!b) {
        if (f === 0 && this.started) this.gaps++;
        for (const ch of out) ch[f] = 0;
        continue;
      }
      this.started = true;
      const c = this.channels;
      for (let k = 0; k < out.length; k++) out[k][f] = b[this.offset + Math.min(k, c - 1)];
      this.offset += c;
      if (this.offset >= b.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    return true;
  }
}
registerProcessor('qv-stream', QvStream);
