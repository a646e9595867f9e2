/*
 * The module "./novnc.js": the VNC library's client class. The library
 * probes for hardware video decoding when it loads, which the desktop's web
 * view does not carry through; it is taken away before the library runs.
 * Each client's display copies changed rectangles one by one (vncDamage.ts).
 */
import "./noVideoDecoder";
import RFB from "@novnc/novnc";
import { copyDamagePerRect } from "./vncDamage";

type RfbClass = new (target: HTMLElement, channel: unknown, options?: Record<string, unknown>) => object;

class Client extends (RFB as RfbClass) {
  constructor(target: HTMLElement, channel: unknown, options?: Record<string, unknown>) {
    super(target, channel, options);
    copyDamagePerRect((this as { _display?: unknown })._display);
  }
}

export default Client;
