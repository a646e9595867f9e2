declare module "@novnc/novnc" {
  const RFB: new (target: HTMLElement, channel: unknown, options?: Record<string, unknown>) => unknown;
  export default RFB;
}
