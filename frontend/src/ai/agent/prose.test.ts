import { planProse } from "./prose";

describe("prose of a text-protocol answer", () => {
  it.each([
    ["a closed block", "Checking disk.\n```varnhelm-action\n{\"tool\":\"run_command\",\"args\":{\"command\":\"df\"}}\n```\nThen more.", "Checking disk.\nThen more."],
    ["a tilde fence with a longer closing run and a lead", "Look:\n  ~~~ VARNHELM_ACTION\n  {\"tool\":\"list_dir\"}\n  ~~~~\n", "Look:"],
    ["the one-line form", "Now:\n```varnhelm-action {\"tool\":\"system_facts\",\"args\":{}}```", "Now:"],
    ["a block never closed, as at a stop mid-stream", "I'll read it.\n```varnhelm-action\n{\"tool\":\"read_file\",\"args\":{\"pa", "I'll read it."],
    ["only a block", "```json varnhelm-action\n{\"tool\":\"finish\"}\n```", ""],
    ["another block kept whole, a fence line inside it included", "Example:\n````md\n```varnhelm-action\n{}\n```\n````", "Example:\n````md\n```varnhelm-action\n{}\n```\n````"],
    ["a fence line still being streamed", "Reading it.\n```varnhelm-ac", "Reading it."],
    ["a name with more letters attached is not the protocol", "```varnhelm-actions\nx\n```", "```varnhelm-actions\nx\n```"],
  ])("removes %s", (_, text, prose) => {
    expect(planProse(text)).toBe(prose);
  });
});
